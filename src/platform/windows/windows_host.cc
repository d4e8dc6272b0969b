#include <windows.h>

#include <string>

#include "platform/host.h"
#include "platform/windows/windows_platform.h"

namespace tandifex {

// DOS names every file by a drive letter, so a process whose current
// directory is a network path (\\server\share) has no current drive to
// resolve names on. Such a start is refused, as cmd.exe refuses it.
std::unique_ptr<Platform> make_host_platform() {
  const DWORD size = ::GetCurrentDirectoryA(0, nullptr);
  std::string directory(size, '\0');
  const DWORD length = size == 0 ? 0 : ::GetCurrentDirectoryA(size, directory.data());
  const bool has_drive = length >= 2 && length < size && directory[1] == ':';
  if (!has_drive) ::ExitProcess(255);
  return std::make_unique<WindowsPlatform>();
}

}  // namespace tandifex
