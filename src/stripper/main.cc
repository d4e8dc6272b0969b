#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/host_platform.h"
#include "stripper/program.h"

int main(int argc, char** argv) {
  // Where the C++ run-time itself cannot go on (no memory left even to throw
  // the exception that ends a step), the run ends as an internal failure
  // does, with 255, and never with an abort and a message on standard error.
  std::set_terminate([] { std::_Exit(255); });
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tandifex::HostPlatform platform;
  tandifex::run_program(platform, arguments);
}
