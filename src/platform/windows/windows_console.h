// The screen and the keyboard on Windows: the console window on standard
// output, written cell by cell through the console API, and the console's
// input queue on standard input. The screen is the visible window of the
// console's buffer: row 0 is the window's top row.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace tandifex {

// The BIOS cursor shape (start line in the high byte, end line in the low,
// of a cell 8 lines high) that a console cursor looks like; CURSOR_HIDDEN
// for one not shown.
uint16_t cursor_shape_for(const CONSOLE_CURSOR_INFO& info);
// The console cursor for a BIOS shape: hidden when the shape's start line
// has bit 5, else as many hundredths of the cell as the shape has lines of
// the 8, the size of `current` kept for a hidden one.
CONSOLE_CURSOR_INFO cursor_info_for(uint16_t shape, const CONSOLE_CURSOR_INFO& current);
// The BIOS screen for a console window `columns` wide and `rows` high: 40
// columns below 80, else 80; the rows as they are, at most 255.
VideoState video_state_for(int columns, int rows);

class WindowsConsole {
 public:
  // The console on standard output and input.
  WindowsConsole();
  // The console screen buffer `output` and the input queue `input`.
  WindowsConsole(HANDLE output, HANDLE input) : output_(output), input_(input) {}

  VideoState video_state();
  // A mode switch blanks the screen in attribute 07h and takes the cursor
  // home.
  void set_video_mode();
  CursorState cursor();
  void set_cursor_position(uint8_t row, uint8_t column);
  void set_cursor_shape(uint16_t shape);
  void write_cell(uint8_t row, uint8_t column, uint8_t character, uint8_t attribute);
  void scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute);
  // Throws away pending console input and waits for one key press; a key
  // read from standard input when that is not the console.
  uint8_t flush_and_read_key();

 private:
  std::optional<CONSOLE_SCREEN_BUFFER_INFO> screen();

  HANDLE output_;
  HANDLE input_;
  // The console cursor as it was when its shape was last asked, so that the
  // shape the program saved puts back exactly that cursor.
  std::optional<CONSOLE_CURSOR_INFO> asked_cursor_;
  uint16_t asked_shape_ = 0;
};

}  // namespace tandifex
