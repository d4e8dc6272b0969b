// The frame, console and channel layer on a simulated machine, for the fuzz
// targets: a failure that the trap takes comes back as its number.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>

#include "frame/frame.h"
#include "io/channels.h"
#include "io/console.h"
#include "support/simulated_machine.h"

namespace tandifex::fuzz {

struct FuzzMachine {
  SimulatedMachine machine;
  Console console{machine};
  Frame frame{machine, console};
  Channels channels{machine, frame};

  FuzzMachine() { frame.TEST_start_up(); }

  // Runs `step` with the trap armed; the run-time error it raised, if any.
  template <typename Step>
  std::optional<uint16_t> error_of(Step step) {
    frame.set_error_trap([] {});
    try {
      step();
    } catch (const ErrorTrapTaken&) {
      return frame.recorded_failure();
    }
    return std::nullopt;
  }
};

// A broken rule ends the run loudly, so libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* rule) {
  std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

inline void require(bool holds, const char* rule) {
  if (!holds) broken(rule);
}

}  // namespace tandifex::fuzz
