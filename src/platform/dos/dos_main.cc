// The DOS build's entry, called by the start-up once the segments, the bss
// and the static constructors are in place.
#include "platform/dos/dos_platform.h"
#include "stripper/program.h"

extern "C" [[noreturn]] void dos_main() {
  tandifex::dos::DosPlatform platform;
  tandifex::run_program_with_tail(platform, platform.command_tail());
}
