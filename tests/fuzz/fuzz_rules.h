// What every fuzz target shares: the rig of tests/support, and rules whose
// breaking ends the run loudly, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "support/io_rig.h"

namespace tandifex::fuzz {

[[noreturn]] inline void broken(const char* rule) {
  std::fprintf(stderr, "rule broken: %s\n", rule);
  std::abort();
}

inline void require(bool holds, const char* rule) {
  if (!holds) broken(rule);
}

}  // namespace tandifex::fuzz
