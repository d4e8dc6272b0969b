#include "platform/host.h"
#include "platform/host_platform.h"

namespace tandifex {

std::unique_ptr<Platform> make_host_platform() { return std::make_unique<HostPlatform>(); }

}  // namespace tandifex
