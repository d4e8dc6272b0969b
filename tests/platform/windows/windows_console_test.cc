// The console's window and cursor in the BIOS's terms.
#include "platform/windows/windows_console.h"

#include <gtest/gtest.h>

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
