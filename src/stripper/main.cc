#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "stripper/program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = tandifex::host_arguments(argc, argv);
  std::unique_ptr<tandifex::Platform> platform = tandifex::make_host_platform();
  tandifex::run_program(*platform, arguments);
}
