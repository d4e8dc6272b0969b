// The one translation of host errors into DOS answers. Every host service
// (files, devices, the current directory, the serial ports) answers a failed
// system call through dos_answer_for_errno(), so what DOS would have said in
// the same situation is decided in one table.
#pragma once

#include <cstdint>

#include "platform/host_error_answer.h"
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

// The DOS answer for a host errno. Errors with no DOS counterpart answer 5,
// access denied; a serial port's driver knows one failure only, the line's.
HostErrorAnswer dos_answer_for_errno(int error, const HostErrorContext& context);

}  // namespace tandifex
