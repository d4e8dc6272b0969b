#include <algorithm>

#include "platform/host.h"
#include "platform/posix/posix_platform.h"

namespace tandifex {

std::unique_ptr<Platform> make_host_platform() {
  return std::make_unique<PosixPlatform>();
}

std::vector<std::string> host_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace tandifex
