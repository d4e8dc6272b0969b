// The whole program on a machine: start-up, entry, and end.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tandifex {

// Runs the tool with the arguments that followed its name. Ends through
// Platform::terminate and never returns.
[[noreturn]] void run_program(Platform& platform, const std::vector<std::string>& arguments);

}  // namespace tandifex
