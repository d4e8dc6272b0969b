#include "support/run_program.h"

// The program's entry may not be in the tree yet while the layers are built
// side by side; until it is, this file is written against its declaration so
// that the rest of the support library keeps compiling. Only a test binary
// that calls run_tandifex needs the entry at link time.
#if __has_include("stripper/program.h")
#include "stripper/program.h"
#else
namespace tandifex {
[[noreturn]] void run_program(Platform& platform, const std::vector<std::string>& arguments);
}  // namespace tandifex
#endif

namespace tandifex {

ProgramRun run_tandifex(SimulatedMachine& machine, const std::vector<std::string>& arguments) {
  try {
    run_program(machine, arguments);
  } catch (const MachineHalted& halted) {
    return {halted.exit_code, halted.without_code};
  }
}

}  // namespace tandifex
