// The console's window and cursor in the BIOS's terms.
#include "platform/windows/windows_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tandifex {
namespace {

TEST(WindowsConsoleTest, WindowSizeIsTheBiosScreen) {
  struct Case {
    int columns, rows;
    uint8_t width, height;
  };
  for (const Case& c : {Case{80, 25, 80, 25}, Case{120, 30, 80, 30}, Case{79, 25, 40, 25},
                        Case{40, 12, 40, 12}, Case{80, 300, 80, 255}, Case{0, 0, 80, 25}}) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    const VideoState state = video_state_for(c.columns, c.rows);
    EXPECT_EQ(state.mode, 3);
    EXPECT_EQ(state.columns, c.width);
    EXPECT_EQ(state.rows, c.height);
  }
}

TEST(WindowsConsoleTest, CursorShapesBothWays) {
  // The console's usual cursor (a quarter of the cell) is the BIOS's
  // underline, 06h to 07h; a full block is 00h to 07h.
  EXPECT_EQ(cursor_shape_for({25, TRUE}), 0x0607);
  EXPECT_EQ(cursor_shape_for({100, TRUE}), 0x0007);
  EXPECT_EQ(cursor_shape_for({50, TRUE}), 0x0407);
  EXPECT_EQ(cursor_shape_for({1, TRUE}), 0x0707);
  EXPECT_EQ(cursor_shape_for({25, FALSE}), CURSOR_HIDDEN);

  const CONSOLE_CURSOR_INFO current{25, TRUE};
  const CONSOLE_CURSOR_INFO hidden = cursor_info_for(CURSOR_HIDDEN, current);
  EXPECT_FALSE(hidden.bVisible);
  EXPECT_EQ(hidden.dwSize, 25u);
  struct Case {
    uint16_t shape;
    DWORD size;
  };
  for (const Case& c : {Case{0x0607, 25}, Case{0x0007, 100}, Case{0x0D0E, 25}, Case{0x0407, 50},
                        Case{0x0706, 12}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.shape);
    const CONSOLE_CURSOR_INFO info = cursor_info_for(c.shape, current);
    EXPECT_TRUE(info.bVisible);
    EXPECT_EQ(info.dwSize, c.size);
  }
  // What the console shows comes back as the shape it was read as.
  for (DWORD size : {DWORD{12}, DWORD{25}, DWORD{50}, DWORD{100}}) {
    const CONSOLE_CURSOR_INFO shown{size, TRUE};
    EXPECT_EQ(cursor_shape_for(cursor_info_for(cursor_shape_for(shown), current)),
              cursor_shape_for(shown));
  }
}

}  // namespace
}  // namespace tandifex

namespace tandifex {
namespace {

// A console screen buffer of its own, as the console makes it (the window
// at its top), for the cells the console writes; skipped where no console
// can be had (wine gives one only to a program started on a terminal).
class ConsoleBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) ::AllocConsole();
    buffer_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer_ == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console here";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(buffer_, &info));
    width_ = info.dwSize.X;
    rows_ = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    top_ = info.srWindow.Top;
    if (width_ < 80 || rows_ < 4 || info.srWindow.Left != 0) {
      GTEST_SKIP() << "a console window of " << width_ << " by " << rows_;
    }
    DWORD done = 0;
    const auto cells = static_cast<DWORD>(width_ * info.dwSize.Y);
    ::FillConsoleOutputCharacterA(buffer_, '.', cells, COORD{0, 0}, &done);
    ::FillConsoleOutputAttribute(buffer_, 0x1F, cells, COORD{0, 0}, &done);
  }
  void TearDown() override {
    if (buffer_ != INVALID_HANDLE_VALUE) ::CloseHandle(buffer_);
  }
  // A row of the window, from 0.
  std::string row(SHORT y) {
    std::string text(static_cast<std::size_t>(width_), '\0');
    DWORD done = 0;
    ::ReadConsoleOutputCharacterA(buffer_, text.data(), static_cast<DWORD>(width_),
                                  COORD{0, static_cast<SHORT>(top_ + y)}, &done);
    text.resize(done);
    return text;
  }
  WORD attribute(SHORT x, SHORT y) {
    WORD value = 0;
    DWORD done = 0;
    ::ReadConsoleOutputAttribute(buffer_, &value, 1, COORD{x, static_cast<SHORT>(top_ + y)}, &done);
    return value;
  }

  SHORT width_ = 0;
  SHORT rows_ = 0;
  SHORT top_ = 0;
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleBufferTest, CellsCursorAndScrolling) {
  WindowsConsole console(buffer_, ::GetStdHandle(STD_INPUT_HANDLE));
  const VideoState state = console.video_state();
  EXPECT_EQ(state.columns, 80);
  EXPECT_EQ(state.rows, rows_);
  const auto last = static_cast<uint8_t>(rows_ - 1);
  const auto above_last = static_cast<uint8_t>(rows_ - 2);

  console.write_cell(2, 5, 'A', 0x07);
  console.write_cell(above_last, 79, 'Z', 0x07);
  EXPECT_EQ(row(2).substr(4, 3), ".A.");
  EXPECT_EQ(attribute(5, 2), 0x07);
  EXPECT_EQ(attribute(4, 2), 0x1F);

  console.set_cursor_position(3, 7);
  CursorState cursor = console.cursor();
  EXPECT_EQ(cursor.row, 3);
  EXPECT_EQ(cursor.column, 7);

  // Hidden, then put back as it was read.
  const uint16_t shape = cursor.shape;
  console.set_cursor_shape(CURSOR_HIDDEN);
  EXPECT_EQ(console.cursor().shape, CURSOR_HIDDEN);
  console.set_cursor_shape(shape);
  EXPECT_EQ(console.cursor().shape, shape);

  // Every row above the last moves up one, and the one freed is blank in
  // 07h; the last row, kept free, is not touched.
  console.scroll_up(0, above_last, 0x07);
  EXPECT_EQ(row(1).substr(4, 3), ".A.");
  EXPECT_EQ(row(static_cast<SHORT>(above_last - 1)).substr(79, 1), "Z");
  EXPECT_EQ(row(above_last).substr(0, 80), std::string(80, ' '));
  EXPECT_EQ(attribute(0, above_last), 0x07);
  EXPECT_EQ(row(last).substr(0, 80), std::string(80, '.'));
  EXPECT_EQ(attribute(0, last), 0x1F);
}

KEY_EVENT_RECORD key_press(WORD virtual_key, char character) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = TRUE;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = virtual_key;
  key.uChar.AsciiChar = character;
  return key;
}

void type_keys(HANDLE input, std::initializer_list<KEY_EVENT_RECORD> keys) {
  for (const KEY_EVENT_RECORD& key : keys) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent = key;
    DWORD written = 0;
    ::WriteConsoleInputA(input, &record, 1, &written);
  }
}

TEST_F(ConsoleBufferTest, KeyPromptThrowsAwayKeysTypedAheadAndWaitsForOne) {
  const HANDLE input =
      ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  WindowsConsole console(buffer_, input);
  type_keys(input, {key_press('A', 'a')});
  // Shift alone, and a key let go, are no key press; 'b' is.
  std::thread typist([input] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    KEY_EVENT_RECORD released = key_press('C', 'c');
    released.bKeyDown = FALSE;
    type_keys(input, {key_press(VK_SHIFT, 0), released, key_press('B', 'b')});
  });
  const uint8_t key = console.flush_and_read_key();
  typist.join();
  ::CloseHandle(input);
  EXPECT_EQ(key, 'b');
}

}  // namespace
}  // namespace tandifex
