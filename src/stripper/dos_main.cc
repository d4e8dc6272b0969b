// The DOS build's entry, in place of main.cc: called by the host's start-up
// (startup.S) once the segments, the bss and the static constructors are in
// place. Only dos.mk builds it.
#include "platform/dos/dos_platform.h"
#include "stripper/program.h"

extern "C" [[noreturn]] void dos_main() {
  tandifex::dos::DosPlatform platform;
  tandifex::run_program_with_tail(platform, platform.command_tail());
}
