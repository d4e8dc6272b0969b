// The machine the program runs on: the platform of the system it was built
// for. Each host (POSIX, Windows) implements this one factory, so the entry
// point names no host of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tandifex {

// Makes the host platform for this process. A host that cannot stand in for
// DOS in the process as it was started ends the process with status 255.
std::unique_ptr<Platform> make_host_platform();

// The arguments that followed the program's name, as DOS would have handed
// them over: bytes as they are on POSIX; on Windows in the OEM code page, the
// one DOS programs' command lines and file names are in.
std::vector<std::string> host_arguments(int argc, char** argv);

}  // namespace tandifex
