// How the Windows file API's answers become DOS answers, and how DOS's
// compatibility sharing is asked of it. Most Windows error codes are DOS's
// own (the file API grew out of DOS's), so the table mostly passes codes
// through; the rest are answered as DOS would have answered the situation.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/host_error_answer.h"
#include "platform/platform.h"

namespace tandifex {

// The Windows call that failed, which decides what DOS would have answered.
enum class WindowsOperation : uint8_t {
  Open,        // opening a file by its name
  Create,      // creating a file, or cutting one, by its name
  OpenDevice,  // opening the Windows device behind a DOS device name
  Read,
  Write,  // writing, or setting the length by a write of 0 bytes
  Close,
  Other,  // a handle query
};

struct WindowsErrorContext {
  WindowsOperation operation = WindowsOperation::Open;
  // The handle (or the device being opened) is a character device, not a
  // disk: where a critical error strikes.
  bool character_device = false;
};

// The one translation of a Windows error code (GetLastError) into the DOS
// answer. Codes with no DOS counterpart answer 5, access denied.
HostErrorAnswer dos_answer_for_windows_error(DWORD error, const WindowsErrorContext& context);

// What CreateFile is asked for a DOS access code under compatibility
// sharing: a file open for reading (Input) may be read by others too, one
// open for writing (Output) or for both is held exclusively.
struct WindowsAccess {
  DWORD desired = 0;
  DWORD share = 0;
  bool operator==(const WindowsAccess&) const = default;
};
WindowsAccess windows_access_for(uint8_t access);

}  // namespace tandifex
