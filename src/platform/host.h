// The machine the program runs on: the platform of the system it was built
// for. Each host (POSIX, Windows) implements this one factory, so the entry
// point names no host of its own.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace tandifex {

// Makes the host platform for this process. A host that cannot stand in for
// DOS in the process as it was started ends the process with status 255.
std::unique_ptr<Platform> make_host_platform();

}  // namespace tandifex
