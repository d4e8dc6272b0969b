#include <algorithm>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "platform/host.h"
#include "platform/posix/posix_platform.h"

namespace tandifex {

std::unique_ptr<Platform> make_host_platform() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  // The blocks read ahead and written behind (128 and 256 KiB) come from the
  // heap and go back to it, not mapped for each file and unmapped at its
  // close, two system calls and the page faults of a fresh mapping that a
  // run on one small file would feel. The pages they touched are the
  // process's until it ends either way.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
  return std::make_unique<PosixPlatform>();
}

std::vector<std::string> host_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace tandifex
