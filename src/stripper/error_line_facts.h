// What the stripper's run saw of its first error, for the line a host with a
// standard error of its own leaves there at the end (frame/error_line.h).
#pragma once

#include <string_view>

#include "frame/frame.h"
#include "io/channels.h"
#include "platform/platform.h"

namespace tandifex {

// Hands the platform the line for a run that ends with a run-time error that
// no failure report showed; nothing after a complete run, the usage screen
// or a report.
void leave_error_line(Platform& platform, const RunEnding& ending, std::string_view stored_tail,
                      const Channels& channels);

}  // namespace tandifex
