#include <string>
#include <vector>

#include "platform/host_platform.h"
#include "stripper/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tandifex::HostPlatform platform;
  tandifex::run_program(platform, arguments);
}
