// The whole program on a machine: start-up, entry, and end.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tandifex {

// Runs the tool with the arguments that followed its name. Ends through
// Platform::terminate and never returns.
[[noreturn]] void run_program(Platform& platform, const std::vector<std::string>& arguments);

// The same for a host that has the command tail as DOS stores it (a blank
// and what was typed, ended by a CR): DOS itself, where the tail is taken
// from the program segment prefix as it stands.
[[noreturn]] void run_program_with_tail(Platform& platform, const std::string& stored_tail);

}  // namespace tandifex
