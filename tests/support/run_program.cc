#include "support/run_program.h"

#include "stripper/program.h"

namespace tandifex {

ProgramRun run_tandifex(SimulatedMachine& machine, const std::vector<std::string>& arguments) {
  try {
    run_program(machine, arguments);
  } catch (const MachineHalted& halted) {
    return {halted.exit_code, halted.without_code};
  }
}

}  // namespace tandifex
