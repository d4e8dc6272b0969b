// The contract table as GoogleTest cases: each machine's suite instantiates
// one test for each case of contract_cases.h, run by contract_runner.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/contract_cases.h"
#include "support/contract_runner.h"

namespace tandifex::contract {

// Runs case number `index` on `machine`, which is `this_machine` of the
// machine bits; skipped, with the case's reason, where it is marked so.
void expect_case(std::size_t index, Machine& machine, uint8_t this_machine);

// The case's own name, for the test's.
std::string case_name(const ::testing::TestParamInfo<std::size_t>& info);

// The indexes of every case, for INSTANTIATE_TEST_SUITE_P.
inline auto every_case() {
  return ::testing::Range<std::size_t>(0, CASE_COUNT);
}

}  // namespace tandifex::contract
