/*
 * Turns one table entry into a GoogleTest result: skipped where `not_on` has the machine's bit,
 * otherwise passed, or failed with the step and the difference.
 */
#include "support/contract_check.h"

namespace tandifex::contract {

void expect_case(std::size_t index, Machine& machine, uint8_t this_machine) {
  const Case& c = CASES[index];
  if ((c.not_on & this_machine) != 0) GTEST_SKIP() << c.why;
  const Outcome outcome = run_case(c, machine);
  EXPECT_TRUE(outcome.passed) << c.name << ", step " << outcome.step << ": " << outcome.what;
}

std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return CASES[info.param].name;
}

}  // namespace tandifex::contract
