// The simulated machine's text screen: its mode, size, cells and cursor, the
// BIOS services on them, and the BIOS teletype that DOS puts console output
// through. It records nothing of the calls; SimulatedMachine does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tandifex {

// A text screen cell.
struct ScreenCell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const ScreenCell&) const = default;
};

class ScreenModel {
 public:
  ScreenModel() { set_screen(3, 80, 25); }

  // A new screen: mode, columns, rows, blank cells in 07h, cursor at 0,0.
  void set_screen(uint8_t mode, uint8_t columns, uint8_t rows);
  void fill(uint8_t character, uint8_t attribute);
  // A cell outside the screen is a test failure.
  void set_cell(uint8_t row, uint8_t column, ScreenCell cell);
  ScreenCell cell(uint8_t row, uint8_t column) const;
  std::string row_text(uint8_t row) const;

  VideoState video_state() const { return {mode_, columns_, rows_}; }
  CursorState& cursor() { return cursor_; }
  const CursorState& cursor() const { return cursor_; }
  std::size_t mode_switches() const { return mode_switches_; }

  // 10h/00h: bit 7 keeps the screen memory as it is.
  void set_video_mode(uint8_t mode);
  // The cell in text screen memory; in a graphics mode a test failure.
  void write_cell(uint8_t row, uint8_t column, uint8_t character, uint8_t attribute);
  // 10h/06h with AL = 1 over rows `top` to `bottom`.
  void scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute);
  // One byte of console output: each cell keeps its attribute, the cursor
  // wraps at the right edge and the screen scrolls at the bottom.
  void teletype(uint8_t byte);

 private:
  void new_row();
  std::size_t cell_index(uint8_t row, uint8_t column) const {
    return static_cast<std::size_t>(row) * columns_ + column;
  }

  uint8_t mode_ = 3;
  uint8_t columns_ = 80;
  uint8_t rows_ = 25;
  std::vector<ScreenCell> cells_;
  CursorState cursor_{};
  std::size_t mode_switches_ = 0;
};

}  // namespace tandifex
