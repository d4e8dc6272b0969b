#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "stripper/program.h"

int main(int argc, char** argv) {
  // Where the C++ run-time itself cannot go on (no memory left even to throw
  // the exception that ends a step), the run ends as an internal failure
  // does, with 255, and never with an abort and a message on standard error.
  std::set_terminate([] { std::_Exit(255); });
  const std::vector<std::string> arguments = tandifex::host_arguments(argc, argv);
  std::unique_ptr<tandifex::Platform> platform = tandifex::make_host_platform();
  tandifex::run_program(*platform, arguments);
}
