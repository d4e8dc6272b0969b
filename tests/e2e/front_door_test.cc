// The Makefile as a newcomer meets it, in a build directory of the test's
// own: a configure that fails leaves nothing behind that breaks the next
// one, `make run` builds the tool alone and needs no GoogleTest, and
// `make test` without GoogleTest says what to install.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/run_command.h"

namespace tandifex::e2e {
namespace {

namespace fs = std::filesystem;

// `make` in the source tree with `arguments`, outside any make that runs
// the suite: its jobserver is not ours to use.
CommandResult make(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"make", "--no-print-directory", "-C", TANDIFEX_SOURCE_DIR};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_command(command, TANDIFEX_SOURCE_DIR, {"MAKEFLAGS=", "MFLAGS=", "MAKELEVEL="},
                     std::chrono::minutes(10));
}

TEST(FrontDoor, MakeRunBuildsTheToolAloneAndAFailedConfigureIsTriedAgain) {
  for (const char* tool : {"make", "cmake"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ScratchDir work;
  const std::string build = "BUILD_DIR=" + (work / "build").string();
  const std::string run_dir = "RUN_DIR=" + (work / "run").string();
  // As on a machine without GoogleTest.
  const std::string no_gtest = "CMAKE_FLAGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON";

  const CommandResult failed = make({build, "CMAKE_FLAGS=-DCMAKE_CXX_COMPILER=/nonexistent/c++"});
  ASSERT_FALSE(failed.timed_out);
  EXPECT_NE(failed.exit_status, 0) << failed.standard_output;
  EXPECT_FALSE(fs::exists(work / "build/CMakeCache.txt")) << "a failed configure left its cache";

  const CommandResult ran = make({build, run_dir, no_gtest, "run"});
  ASSERT_FALSE(ran.timed_out);
  ASSERT_EQ(ran.exit_status, 0) << ran.standard_output << ran.standard_error;
  EXPECT_NE(ran.standard_output.find("exit status: 0"), std::string::npos) << ran.standard_output;
  EXPECT_TRUE(fs::exists(work / "build/tandifex"));
  EXPECT_EQ(read_file(work / "run/lynx386.cfg"),
            read_file(fs::path(TANDIFEX_SOURCE_DIR) / "examples/lynx386.cfg"));
  EXPECT_TRUE(fs::exists(work / "run/stripped.cfg"));
  EXPECT_FALSE(fs::exists(work / "build/tests/tandifex_unit_tests")) << "make run built the tests";
  EXPECT_FALSE(fs::exists(work / "build/tests/tandifex_e2e_tests")) << "make run built the tests";

  const CommandResult tested = make({build, no_gtest, "test"});
  ASSERT_FALSE(tested.timed_out);
  EXPECT_NE(tested.exit_status, 0);
  EXPECT_NE(tested.standard_error.find("apt-get install libgtest-dev libgmock-dev"), std::string::npos)
      << tested.standard_output << tested.standard_error;
}

}  // namespace
}  // namespace tandifex::e2e
