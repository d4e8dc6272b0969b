#include "frame/frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frame/messages.h"
#include "io/console.h"
#include "stripper/line_numbers.h"
#include "support/run_program.h"
#include "support/simulated_machine.h"

namespace tandifex {
namespace {

// What the start-up took over must be back by every end. (The copy of the
// timer tick vector at 0000:0512 is left in low memory for good.)
void expect_put_back(const TakenOverState& before, const TakenOverState& after) {
  EXPECT_EQ(after.vectors, before.vectors);
  EXPECT_EQ(after.break_check, before.break_check);
  EXPECT_EQ(after.cursor_shape, before.cursor_shape);
  EXPECT_EQ(after.timer_masked, before.timer_masked);
}

const std::string DISK_FULL_REPORT =
    "\r\nDisk full in line 3000 of module TANDIFEX at address 0F3C:0033\r\n";
const std::string KEY_PROMPT = "\r\nHit any key to return to system\r\n";

TEST(StartUpTest, DosVersionDecidesWhetherTheProgramRuns) {
  struct Case {
    uint8_t major;
    uint8_t minor;
    bool without_code;
    uint8_t exit_code;
    std::string console;
  };
  const Case cases[] = {
      {1, 0, true, 0, ""},
      {2, 0, false, 255, "\r\nRequires DOS 2.10 or later\r\n"},
      {2, 9, false, 255, "\r\nRequires DOS 2.10 or later\r\n"},
      {2, 10, false, 0, ""},
      {5, 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    SimulatedMachine machine;
    machine.set_dos_version(c.major, c.minor);
    machine.set_standard_output_console(false);
    machine.type_ahead("k");
    const TakenOverState before = machine.taken_over_state();
    const ProgramRun run = run_tandifex(machine, {});
    EXPECT_EQ(run.without_code, c.without_code);
    if (!c.without_code) {
      EXPECT_EQ(run.exit_code, c.exit_code);
    }
    EXPECT_EQ(machine.console_bytes(), c.console);
    EXPECT_EQ(machine.key_waits(), 0u);
    expect_put_back(before, machine.taken_over_state());
    // Only a version that runs shows the usage screen.
    const bool runs = c.exit_code == 0 && !c.without_code;
    EXPECT_EQ(machine.standard_output().size(), runs ? 242u + c.console.size() : c.console.size());
  }
}

TEST(StartUpTest, TooLittleMemoryIsReportedAndWhatWasTakenIsPutBack) {
  SimulatedMachine machine;
  machine.set_available_paragraphs(0x0100);
  const TakenOverState before = machine.taken_over_state();
  const ProgramRun run = run_tandifex(machine, {});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(machine.console_bytes(), "\r\nOut of memory\r\n");
  EXPECT_EQ(machine.key_waits(), 0u);
  expect_put_back(before, machine.taken_over_state());
}

TEST(StartUpTest, BreakCheckingIsOffWhileTheProgramRunsAndComesBack) {
  SimulatedMachine machine;
  machine.set_break_check_setting(true);
  machine.set_standard_output_console(false);
  (void)run_tandifex(machine, {});
  std::vector<bool> settings;
  for (const CallRecord& call : machine.calls_of(Operation::SetBreakCheck)) {
    settings.push_back(call.count != 0);
  }
  EXPECT_EQ(settings, (std::vector<bool>{false, true}));
  EXPECT_TRUE(machine.break_check_setting());
}

const std::string OUT_OF_STACK_AT_START =
    "\r\nOut of stack space in module TANDIFEX at address 0F3C:0000\r\n";

// The entry needs 4 KiB of stack to start; one byte less and it never runs.
TEST(StartUpTest, TooLittleStackForTheEntryIsAnInternalFailure) {
  struct Case {
    std::size_t room;
    uint8_t exit_code;
    bool console_output;
    std::string console;
  };
  const Case cases[] = {
      {0x1000, 53, true, ""},
      {0x0FFF, 255, true, OUT_OF_STACK_AT_START + KEY_PROMPT},
      {0x0FFF, 255, false, OUT_OF_STACK_AT_START},
      {0, 255, false, OUT_OF_STACK_AT_START},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.room) + (c.console_output ? " console" : " redirected"));
    SimulatedMachine machine;
    machine.set_stack_room(c.room);
    machine.set_standard_output_console(c.console_output);
    machine.keys_at_wait("q");
    const TakenOverState before = machine.taken_over_state();
    const ProgramRun run = run_tandifex(machine, {"missing.cfg"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(machine.console_bytes(), c.console);
    EXPECT_EQ(machine.key_waits(), c.console_output && c.exit_code == 255 ? 1u : 0u);
    // Short of stack the entry never looked for its source.
    EXPECT_EQ(machine.calls_of(Operation::OpenFile).empty(), c.exit_code == 255);
    EXPECT_FALSE(machine.file_exists("C:\\STRIPPED.CFG"));
    expect_put_back(before, machine.taken_over_state());
  }
}

// Drives the frame directly: the closing list fails once while end_program
// runs it, as a last write-out on a full disk does.
struct ClosingFailure {
  SimulatedMachine machine;
  ProgramRun run{};

  void go(uint16_t number) {
    Console console(machine);
    Frame frame(machine, console, STRIPPER_LINE_TABLE);
    bool raised = false;
    frame.register_closing([&] {
      if (!raised) {
        raised = true;
        frame.raise_error(number);
      }
    });
    try {
      frame.run([&] {
        frame.set_error_trap([&] { frame.end_program(); });
        frame.end_program();
      });
    } catch (const MachineHalted& halted) {
      run = {halted.exit_code, halted.without_code};
    }
  }
};

TEST(FailureReportTest, AFailureInsideEndProgramIsReportedWithLine3000AndTheKeyPrompt) {
  ClosingFailure failure;
  failure.machine.type_ahead("xyz");
  failure.machine.keys_at_wait("q");
  const TakenOverState before = failure.machine.taken_over_state();
  failure.go(61);
  EXPECT_EQ(failure.machine.console_bytes(), DISK_FULL_REPORT + KEY_PROMPT);
  EXPECT_EQ(failure.machine.key_waits(), 1u);
  EXPECT_EQ(failure.machine.keys_discarded(), 3u);
  EXPECT_EQ(failure.run.exit_code, 61);
  expect_put_back(before, failure.machine.taken_over_state());
}

TEST(FailureReportTest, NoKeyPromptWhenEitherStandardHandleIsRedirected) {
  for (const bool input_redirected : {true, false}) {
    SCOPED_TRACE(input_redirected ? "input redirected" : "output redirected");
    ClosingFailure failure;
    if (input_redirected) {
      failure.machine.set_standard_input_console(false);
    } else {
      failure.machine.set_standard_output_console(false);
    }
    failure.go(61);
    EXPECT_EQ(failure.machine.console_bytes(), DISK_FULL_REPORT);
    EXPECT_EQ(failure.machine.key_waits(), 0u);
    EXPECT_EQ(failure.run.exit_code, 61);
    // With output redirected the report goes where standard output goes.
    if (!input_redirected) {
      EXPECT_EQ(failure.machine.standard_output(), DISK_FULL_REPORT);
    }
  }
}

TEST(FailureReportTest, UnprintableNumbersAndInternalFailuresReadAsTheirText) {
  ClosingFailure failure;
  failure.machine.set_standard_input_console(false);
  failure.go(12);
  EXPECT_EQ(failure.machine.console_bytes(),
            "\r\nUnprintable error in line 3000 of module TANDIFEX at address 0F3C:0033\r\n");
  EXPECT_EQ(failure.run.exit_code, 12);
}

TEST(ErrorTrapTest, TakenOnceThenEveryFailureIsReported) {
  SimulatedMachine machine;
  Console console(machine);
  Frame frame(machine, console, STRIPPER_LINE_TABLE);
  int trap_target_runs = 0;
  std::vector<uint16_t> recorded_at_target;
  try {
    frame.run([&] {
      EXPECT_EQ(frame.TEST_trap_state(), TrapState::Unarmed);
      frame.set_error_trap([&] {
        ++trap_target_runs;
        recorded_at_target.push_back(frame.TEST_recorded_failure());
        EXPECT_EQ(frame.TEST_trap_state(), TrapState::Taken);
        // Nothing after the trap is taken is trapped again.
        frame.enter_step(site::CLOSE_OUTPUT);
        frame.raise_error(57);
      });
      frame.enter_step(site::READ_LINE);
      frame.raise_error(53);
      ADD_FAILURE() << "raise_error came back";
    });
  } catch (const MachineHalted& halted) {
    EXPECT_EQ(halted.exit_code, 53);  // the first failure is the one that counts
  }
  EXPECT_EQ(trap_target_runs, 1);
  EXPECT_EQ(recorded_at_target, std::vector<uint16_t>{53});
  EXPECT_EQ(machine.console_bytes(),
            "\r\nDevice I/O error in line 179 of module TANDIFEX at address 0F3C:00CE\r\n" +
                KEY_PROMPT);
}

// The trap's target runs from where the failure stands: nothing of the
// abandoned step has been unwound by then, so no host needs an unwinder.
TEST(ErrorTrapTest, TheTargetRunsWhereTheFailureStandsBeforeAnythingUnwinds) {
  SimulatedMachine machine;
  Console console(machine);
  Frame frame(machine, console, STRIPPER_LINE_TABLE);
  struct SetOnUnwind {
    bool& unwound;
    ~SetOnUnwind() { unwound = true; }
  };
  bool step_unwound = false;
  std::optional<bool> unwound_at_target;
  uint8_t exit_code = 0;
  try {
    frame.run([&] {
      frame.set_error_trap([&] {
        unwound_at_target = step_unwound;
        frame.end_program();
      });
      const SetOnUnwind step{step_unwound};
      frame.raise_error(53);
    });
  } catch (const MachineHalted& halted) {
    exit_code = halted.exit_code;
  }
  EXPECT_EQ(unwound_at_target, std::optional<bool>(false));
  EXPECT_EQ(exit_code, 53);
}

TEST(ErrorTrapTest, TrappedEndOfDataIsACompleteRunAndAnInternalFailureHasNoLine) {
  {
    SimulatedMachine machine;
    Console console(machine);
    Frame frame(machine, console, STRIPPER_LINE_TABLE);
    uint8_t exit_code = 99;
    try {
      frame.run([&] {
        frame.set_error_trap([&] { frame.end_program(); });
        frame.raise_error(62);
      });
    } catch (const MachineHalted& halted) {
      exit_code = halted.exit_code;
    }
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(machine.console_bytes(), "");
  }
  {
    SimulatedMachine machine;
    machine.set_standard_input_console(false);
    Console console(machine);
    Frame frame(machine, console, STRIPPER_LINE_TABLE);
    uint8_t exit_code = 0;
    try {
      frame.run([&] {
        frame.enter_step(site::SET_ERROR_TRAP);
        frame.set_error_trap([&] { frame.end_program(); });
        frame.raise_error(0x9000);  // never trapped
      });
    } catch (const MachineHalted& halted) {
      exit_code = halted.exit_code;
    }
    EXPECT_EQ(exit_code, 255);
    EXPECT_EQ(machine.console_bytes(),
              "\r\nString space corrupt in module TANDIFEX at address 0F3C:0018\r\n");
  }
}

// The trap's target runs on top of the step the failure abandoned; where
// that leaves less than 4 KiB, the run ends as an internal failure from the
// failing step instead, reported, with the channels still closed.
TEST(ErrorTrapTest, TooLittleStackAtTheTargetIsReportedFromTheFailingStep) {
  struct Case {
    uint16_t number;
    std::size_t room;
    uint8_t exit_code;
    std::string console;
  };
  const std::string out_of_stack =
      "\r\nOut of stack space in line 173 of module TANDIFEX at address 0F3C:0094\r\n";
  const Case cases[] = {
      {53, 0x1000, 53, ""},
      {53, 0x0FFF, 255, out_of_stack + KEY_PROMPT},
      {62, 0x1000, 0, ""},
      {62, 0x0100, 255, out_of_stack + KEY_PROMPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " with " + std::to_string(c.room));
    SimulatedMachine machine;
    machine.keys_at_wait("q");
    const TakenOverState before = machine.taken_over_state();
    Console console(machine);
    Frame frame(machine, console, STRIPPER_LINE_TABLE);
    int closings = 0;
    frame.register_closing([&] { ++closings; });
    int target_runs = 0;
    uint8_t exit_code = 99;
    try {
      frame.run([&] {
        frame.set_error_trap([&] {
          ++target_runs;
          frame.end_program();
        });
        frame.enter_step(site::READ_LINE);
        machine.set_stack_room(c.room);
        frame.raise_error(c.number);
      });
    } catch (const MachineHalted& halted) {
      exit_code = halted.exit_code;
    }
    const bool short_of_stack = c.exit_code == 255;
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(target_runs, short_of_stack ? 0 : 1);
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(machine.console_bytes(), c.console);
    EXPECT_EQ(frame.TEST_recorded_failure(), short_of_stack ? failure::OUT_OF_STACK_SPACE : 0);
    expect_put_back(before, machine.taken_over_state());
  }
}

TEST(ErrorTrapTest, ReportsNameTheLinesOfTheTableTheProgramHandsOver) {
  // Another program's lines: the frame knows none of its own.
  static constexpr NumberedLine LINES[] = {{10, 0x0010}, {20, 0x0040}};
  const LineTable table{LINES, 2, 0x1234, 0x0050};
  SimulatedMachine machine;
  machine.set_standard_input_console(false);
  Console console(machine);
  Frame frame(machine, console, table);
  uint8_t exit_code = 0;
  try {
    frame.run([&] {
      frame.enter_step(0x0020);
      frame.raise_error(57);
    });
  } catch (const MachineHalted& halted) {
    exit_code = halted.exit_code;
  }
  EXPECT_EQ(exit_code, 57);
  EXPECT_EQ(machine.console_bytes(),
            "\r\nDevice I/O error in line 10 of module TANDIFEX at address 1234:0020\r\n");
  // The handlers stand in the program's code segment.
  ASSERT_FALSE(machine.vector_writes().empty());
  EXPECT_EQ(machine.vector_writes().front().number, 0x24);
  EXPECT_EQ(machine.vector_writes().front().address, 0x12340400u);
}

}  // namespace
}  // namespace tandifex
