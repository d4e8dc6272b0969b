#include "io/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/simulated_machine.h"

namespace tandifex {
namespace {

// A screen filled with a mark, so that untouched cells can be told apart.
constexpr uint8_t MARK = '%';
constexpr uint8_t MARK_ATTRIBUTE = 0x1E;

struct ScreenRig {
  SimulatedMachine machine;
  Console console{machine};

  ScreenRig(uint8_t mode, uint8_t columns, uint8_t rows) {
    machine.set_screen(mode, columns, rows);
    machine.fill_screen(MARK, MARK_ATTRIBUTE);
  }
  void start() {
    console.set_up_screen();
    console.run_console_tests();
  }
  std::string row(uint8_t r) { return machine.row_text(r); }
};

std::string marks(std::size_t count) { return std::string(count, static_cast<char>(MARK)); }

TEST(ConsoleScreenTest, FortyColumnsWrapALongLineOntoTwoRows) {
  ScreenRig rig(1, 40, 25);
  rig.start();
  const std::string text = "- Strips lynx config files of comment and blank lines.";
  ASSERT_EQ(text.size(), 54u);
  rig.console.print_line(text);
  rig.console.print_line(" ");
  EXPECT_EQ(rig.row(0), text.substr(0, 40));
  EXPECT_EQ(rig.row(1), text.substr(40) + marks(26));
  EXPECT_EQ(rig.row(2), " " + marks(39));
  EXPECT_EQ(rig.machine.cursor_state().row, 3);
  EXPECT_EQ(rig.machine.cursor_state().column, 0);
  // Every character shown has attribute 07h; the rest are untouched.
  for (uint8_t column = 0; column < 40; ++column) {
    EXPECT_EQ(rig.machine.cell(0, column).attribute, 0x07);
  }
  EXPECT_EQ(rig.machine.cell(1, 14).attribute, MARK_ATTRIBUTE);
}

TEST(ConsoleScreenTest, AFullWidthLineLeavesNoEmptyRow) {
  ScreenRig rig(3, 80, 25);
  rig.start();
  rig.console.print_line(std::string(80, 'w'));
  rig.console.print_line("next");
  EXPECT_EQ(rig.row(0), std::string(80, 'w'));
  EXPECT_EQ(rig.row(1).substr(0, 5), "next" + marks(1));
}

TEST(ConsoleScreenTest, FitRuleDecidesWhetherALineEndComesFirst) {
  // Started at column k, a text of 39 characters stays on the line when 39 is
  // not more than W - (k - 1).
  struct Case {
    uint8_t start_column;  // from 0
    bool same_row;
  };
  for (const Case c : {Case{41, true}, Case{42, false}, Case{1, true}, Case{79, false}}) {
    SCOPED_TRACE(static_cast<int>(c.start_column));
    ScreenRig rig(3, 80, 25);
    rig.machine.place_cursor(5, c.start_column);
    rig.start();
    rig.console.print_line(std::string(39, 'x'));
    if (c.same_row) {
      EXPECT_EQ(rig.row(5).substr(c.start_column, 39), std::string(39, 'x'));
      EXPECT_EQ(rig.machine.cursor_state().row, 6);
    } else {
      EXPECT_EQ(rig.row(5), marks(80));
      EXPECT_EQ(rig.row(6).substr(0, 40), std::string(39, 'x') + marks(1));
      EXPECT_EQ(rig.machine.cursor_state().row, 7);
    }
  }
}

TEST(ConsoleScreenTest, StartedOnTheLastRowTheWindowScrollsAndTheLastRowIsNeverWritten) {
  ScreenRig rig(3, 80, 25);
  rig.machine.place_cursor(24, 0);
  rig.start();
  for (int i = 0; i < 3; ++i) rig.console.print_line("line " + std::to_string(i));
  EXPECT_EQ(rig.row(24), marks(80));
  EXPECT_EQ(rig.row(20).substr(0, 6), "line 0");
  EXPECT_EQ(rig.row(21).substr(0, 6), "line 1");
  EXPECT_EQ(rig.row(22).substr(0, 6), "line 2");
  EXPECT_EQ(rig.row(23), std::string(80, ' '));
  // Four scrolls in all: one before the first character, three line ends.
  EXPECT_EQ(rig.machine.count_of(Operation::ScrollUp), 4u);
  EXPECT_EQ(rig.machine.cell(23, 0).attribute, 0x07);
}

TEST(ConsoleScreenTest, CursorIsHiddenWhileShowingAndComesBackInItsShape) {
  ScreenRig rig(3, 80, 50);
  rig.machine.place_cursor(2, 0);
  const uint16_t shape = rig.machine.cursor_state().shape;
  rig.start();
  rig.console.print_line("abc");
  EXPECT_EQ(rig.machine.cursor_state().shape, CURSOR_HIDDEN);
  rig.console.restore();
  EXPECT_EQ(rig.machine.cursor_state().shape, shape);
  EXPECT_EQ(rig.machine.cursor_state().row, 3);
  EXPECT_EQ(rig.machine.mode_switches(), 0u);
}

TEST(ConsoleScreenTest, AGraphicsModeSwitchesToTextBeforeTheFirstCharacter) {
  ScreenRig rig(0x12, 80, 30);
  rig.machine.place_cursor(10, 7);
  rig.start();
  EXPECT_EQ(rig.machine.mode_switches(), 0u);
  rig.console.print_line("hello");
  EXPECT_EQ(rig.machine.mode_switches(), 1u);
  EXPECT_EQ(rig.row(0).substr(0, 6), "hello ");
}

TEST(ConsoleRedirectedTest, OneByteAWriteWithCrLfAndNothingInsertedAtTheWidth) {
  SimulatedMachine machine;
  machine.set_standard_output_console(false);
  machine.set_screen(1, 40, 25);
  machine.fill_screen(MARK, MARK_ATTRIBUTE);
  Console console(machine);
  console.set_up_screen();
  console.run_console_tests();
  const std::string long_text(60, 'z');
  console.print_line(long_text);
  console.print_line("ab");
  EXPECT_EQ(machine.standard_output(), long_text + "\r\nab\r\n");
  EXPECT_EQ(machine.count_of(Operation::WriteHandle), machine.standard_output().size());
  for (const CallRecord& call : machine.calls_of(Operation::WriteHandle)) {
    EXPECT_EQ(call.handle, 1);
    EXPECT_EQ(call.count, 1);
  }
  EXPECT_EQ(machine.row_text(0), marks(40));
  EXPECT_EQ(machine.count_of(Operation::WriteScreenCell), 0u);
}

TEST(ConsoleTestsTest, ConsoleMeansACharacterDeviceWithTheConsoleBit) {
  struct Case {
    uint16_t input_information;
    uint16_t output_information;
    bool input_console;
    bool output_console;
  };
  const Case cases[] = {
      {0x81, 0x82, true, true},    // both the console
      {0x84, 0x82, false, true},   // input from NUL
      {0x81, 0x84, true, false},   // output to NUL
      {0x80, 0x80, false, false},  // some other character device
      {0x42, 0x42, false, false},  // files
      {0x01, 0x02, false, false},  // console bits without the device bit
      {0x82, 0x81, false, false},  // each bit on the wrong handle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input_information);
    SimulatedMachine machine;
    machine.set_standard_handle_information(0, c.input_information);
    machine.set_standard_handle_information(1, c.output_information);
    Console console(machine);
    console.run_console_tests();
    EXPECT_EQ(console.TEST_input_is_console(), c.input_console);
    EXPECT_EQ(console.TEST_output_is_console(), c.output_console);
  }
}

}  // namespace
}  // namespace tandifex
