#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <string>
#include <vector>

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
  directory.resize(length < size ? length : 0);
  if (!has_dos_drive(directory)) ::ExitProcess(255);
  return std::make_unique<WindowsPlatform>();
}

// The C runtime hands main() its arguments in the ANSI code page; DOS
// programs had theirs in the OEM one, which is also what the file API is
// switched to, so a name with an accented letter reaches its file. The
// arguments are taken again from the command line as Windows keeps it.
std::vector<std::string> host_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    const int size = ::WideCharToMultiByte(CP_OEMCP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) {
      ::WideCharToMultiByte(CP_OEMCP, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
    }
    argument.pop_back();  // the terminating NUL
    arguments.push_back(std::move(argument));
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace tandifex
