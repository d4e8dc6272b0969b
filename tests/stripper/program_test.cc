/*
 * Runs the whole program on a simulated machine and checks how its command line decides between
 * the usage screen and the strip pass. Arguments that are missing or only spaces show the usage
 * and exit with 0; other names go to the pass, which fails without a word. The checks read the
 * exit code and what the machine recorded, so each machine is set up before its run.
 */
#include "stripper/program.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expected_usage.h"
#include "support/run_program.h"
#include "support/simulated_machine.h"

namespace tandifex {
namespace {


TEST(EntryTest, UsageScreenOnRedirectedOutputIsExactly242Bytes) {
  // No argument, one of spaces and two of spaces: their counts 0, 1 and 2 tell the runs apart in
  // the trace.
  for (const auto& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"   "},
        std::vector<std::string>{" ", "  "}}) {
    SCOPED_TRACE(arguments.size());
    SimulatedMachine machine;
    machine.set_standard_output_console(false);
    const ProgramRun run = run_tandifex(machine, arguments);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(EXPECTED_USAGE_BYTES.size(), 242u);
    EXPECT_EQ(machine.standard_output(), EXPECTED_USAGE_BYTES);
    EXPECT_EQ(machine.console_bytes(), "");
    EXPECT_EQ(machine.count_of(Operation::WriteScreenCell), 0u);
    EXPECT_EQ(machine.count_of(Operation::OpenFile), 0u);
  }
}

TEST(EntryTest, UsageScreenOnTheScreenShowsNineRowsAndPutsTheCursorBack) {
  SimulatedMachine machine;
  machine.place_cursor(3, 0);
  // Read before the run, since the run acts on this same machine and the shape must come back
  // equal.
  const uint16_t shape = machine.cursor_state().shape;
  const ProgramRun run = run_tandifex(machine, {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(machine.standard_output(), "");
  EXPECT_EQ(machine.row_text(3).substr(0, 40), " TANDIFEX - lynx configuration stripper ");
  EXPECT_EQ(machine.row_text(5).substr(0, 54),
            "- Strips lynx config files of comment and blank lines.");
  EXPECT_EQ(machine.row_text(10).substr(0, 10), " Creates a");
  // The cursor starts on row 3 and the nine rows fill 3 to 11, so it ends on 12.
  EXPECT_EQ(machine.cursor_state().row, 12);
  EXPECT_EQ(machine.cursor_state().shape, shape);
  EXPECT_EQ(machine.key_waits(), 0u);
}

TEST(EntryTest, NamesThatAreNotEmptyGoToThePassAndFailSilently) {
  struct Case {
    std::vector<std::string> arguments;
    uint8_t exit_code;
  };
  const Case cases[] = {
      {{"/?"}, 64},         // a name (a wildcard at the root), not a request for help
      {{"\tx.cfg"}, 64},    // a leading tab is part of the name
      {{"no", "such"}, 53}, // two words are one name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    SimulatedMachine machine;
    machine.set_standard_output_console(false);
    const ProgramRun run = run_tandifex(machine, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(machine.standard_output(), "");
    EXPECT_EQ(machine.console_bytes(), "");
    EXPECT_FALSE(machine.file_exists("C:\\STRIPPED.CFG"));
    EXPECT_TRUE(machine.open_handles().empty());
  }
}

}  // namespace
}  // namespace tandifex
