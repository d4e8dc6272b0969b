// The one translation of host errors into DOS answers. Every host service
// (files, devices, the current directory, the serial ports) answers a failed
// system call through dos_answer_for_errno(), so what DOS would have said in
// the same situation is decided in one table.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tandifex {

// The host call that failed, which decides what DOS would have answered.
enum class HostOperation : uint8_t {
  Open,        // opening or creating a file by a mapped name
  OpenDevice,  // opening the host device behind a DOS device name
  Read,
  Write,  // writing, or setting the length by a write of 0 bytes
  Close,
  CurrentDirectory,  // 47h: the working directory
  Serial,            // a serial port's line, opened and used by its driver
  Other,             // a handle query (device information, identity)
};

struct HostErrorContext {
  HostOperation operation = HostOperation::Open;
  // Open: the failing component is the last one of the name, not a directory.
  bool last_component = true;
  // Read, Write, Close: the handle is a character device.
  bool character_device = false;
};

struct HostErrorAnswer {
  // ENOSPC and friends during a write: no fault; the write answers the count
  // it got through, as DOS does when the disk fills.
  bool short_write = false;
  DosFault fault{};
  // What 59h answers afterwards (13h plus the code for a critical error).
  uint16_t extended = 0;
  bool operator==(const HostErrorAnswer&) const = default;
};

// The DOS answer for a host errno. Errors with no DOS counterpart answer 5,
// access denied; a serial port's driver knows one failure only, the line's.
HostErrorAnswer dos_answer_for_errno(int error, const HostErrorContext& context);

}  // namespace tandifex
