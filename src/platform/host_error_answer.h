// What a host's one table of its own errors (errno on POSIX, GetLastError
// on Windows) answers for a failed host call: the DOS answer the call gives
// in its place.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tandifex {

struct HostErrorAnswer {
  // A full disk (or quota, or file-size limit) during a write: no fault; the
  // write answers the count it got through, as DOS does when the disk fills.
  bool short_write = false;
  DosFault fault{};
  // What 59h answers afterwards (13h plus the code for a critical error).
  uint16_t extended = 0;
  bool operator==(const HostErrorAnswer&) const = default;
};

}  // namespace tandifex
