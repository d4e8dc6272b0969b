// The one way end-to-end tests run programs: a program that hangs, with its
// output open or closed, is stopped at its limit with everything it started,
// and one that cannot start says why.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/e2e_support.h"
#include "e2e/run_command.h"

namespace tandifex::e2e {
namespace {

TEST(RunProgram, AProgramThatHangsIsStoppedAtItsLimit) {
  ScratchDir dir;
  for (const char* script : {"sleep 30", "exec >&- 2>&-; sleep 30", "sleep 30 & wait"}) {
    SCOPED_TRACE(script);
    const auto start = std::chrono::steady_clock::now();
    const CommandResult run = run_command({"sh", "-c", script}, dir.path(), {}, std::chrono::milliseconds(300));
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.exit_status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST(RunProgram, StandardInputOutputAndWhyItCouldNotStart) {
  ScratchDir dir;
  RunOptions options;
  options.standard_input = std::string("a\0b", 3);
  options.environment = {"TANDIFEX_PROBE=set"};
  const CommandResult copied =
      run_program({"sh", "-c", "cat; echo \"$TANDIFEX_PROBE\" >&2; exit 3"}, dir.path(), options);
  EXPECT_FALSE(copied.timed_out);
  EXPECT_EQ(copied.exit_status, 3);
  EXPECT_EQ(copied.standard_output, std::string("a\0b", 3));
  EXPECT_EQ(copied.standard_error, "set\n");
  EXPECT_EQ(copied.not_started, "");

  const CommandResult missing = run_program({"/nonexistent/program"}, dir.path());
  EXPECT_EQ(missing.exit_status, -1);
  EXPECT_NE(missing.not_started.find("cannot execute"), std::string::npos) << missing.not_started;
  const CommandResult nowhere = run_program({"true"}, dir / "missing");
  EXPECT_NE(nowhere.not_started.find("cannot enter"), std::string::npos) << nowhere.not_started;
}

}  // namespace
}  // namespace tandifex::e2e
