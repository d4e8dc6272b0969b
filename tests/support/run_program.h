// Runs the whole tool on a simulated machine, as DOS would start it, and
// hands back how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/simulated_machine.h"

namespace tandifex {

struct ProgramRun {
  uint8_t exit_code = 0;
  bool without_code = false;  // ended through INT 20h, which carries no code
};

// Calls run_program and catches the MachineHalted that ends every run.
ProgramRun run_tandifex(SimulatedMachine& machine, const std::vector<std::string>& arguments);

}  // namespace tandifex
