#include "support/screen_model.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tandifex {
namespace {

bool is_text_mode(uint8_t mode) {
  return mode <= 3 || mode == 7;
}

// The BIOS's column count of a mode: the 40-column text and graphics modes,
// 80 for all others.
uint8_t columns_of_mode(uint8_t mode) {
  switch (mode) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 0x0D:
      return 40;
    default:
      return 80;
  }
}

}  // namespace

void ScreenModel::set_screen(uint8_t mode, uint8_t columns, uint8_t rows) {
  mode_ = mode;
  columns_ = columns;
  rows_ = rows;
  cells_.assign(static_cast<std::size_t>(rows) * columns, ScreenCell{});
  cursor_.row = 0;
  cursor_.column = 0;
}

void ScreenModel::fill(uint8_t character, uint8_t attribute) {
  std::fill(cells_.begin(), cells_.end(), ScreenCell{character, attribute});
}

void ScreenModel::set_cell(uint8_t row, uint8_t column, ScreenCell cell) {
  if (row >= rows_ || column >= columns_) {
    ADD_FAILURE() << "no cell " << int{row} << "," << int{column} << " on the screen";
    return;
  }
  cells_[cell_index(row, column)] = cell;
}

ScreenCell ScreenModel::cell(uint8_t row, uint8_t column) const {
  if (row >= rows_ || column >= columns_) {
    ADD_FAILURE() << "no cell " << int{row} << "," << int{column} << " on the screen";
    return {};
  }
  return cells_[cell_index(row, column)];
}

std::string ScreenModel::row_text(uint8_t row) const {
  std::string text;
  if (row >= rows_) {
    ADD_FAILURE() << "no row " << int{row} << " on the screen";
    return text;
  }
  for (uint8_t column = 0; column < columns_; ++column) {
    text.push_back(static_cast<char>(cells_[cell_index(row, column)].character));
  }
  return text;
}

void ScreenModel::set_video_mode(uint8_t mode) {
  ++mode_switches_;
  // Bit 7 asks the BIOS to keep the screen memory as it is.
  const bool keep = (mode & 0x80) != 0;
  const auto new_mode = static_cast<uint8_t>(mode & 0x7F);
  const std::vector<ScreenCell> old = keep ? cells_ : std::vector<ScreenCell>{};
  set_screen(new_mode, columns_of_mode(new_mode), 25);
  if (keep) std::copy_n(old.begin(), std::min(old.size(), cells_.size()), cells_.begin());
  cursor_.shape = new_mode == 7 ? 0x0B0C : 0x0607;
}

void ScreenModel::write_cell(uint8_t row, uint8_t column, uint8_t character, uint8_t attribute) {
  if (!is_text_mode(mode_)) {
    ADD_FAILURE() << "write_screen_cell in graphics mode " << int{mode_};
    return;
  }
  set_cell(row, column, ScreenCell{character, attribute});
}

void ScreenModel::scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) {
  if (top > bottom || bottom >= rows_) {
    ADD_FAILURE() << "scroll_up over rows " << int{top} << " to " << int{bottom} << " of "
                  << int{rows_};
    return;
  }
  const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(cell_index(top, 0));
  const auto last = cells_.begin() + static_cast<std::ptrdiff_t>(cell_index(bottom, 0));
  std::copy(first + columns_, last + columns_, first);
  std::fill(last, last + columns_, ScreenCell{' ', attribute});
}

void ScreenModel::new_row() {
  if (cursor_.row + 1 < rows_) {
    ++cursor_.row;
    return;
  }
  cursor_.row = static_cast<uint8_t>(rows_ - 1);
  const auto last = cells_.begin() + static_cast<std::ptrdiff_t>(cell_index(cursor_.row, 0));
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(last, cells_.end(), ScreenCell{' ', 0x07});
}

void ScreenModel::teletype(uint8_t byte) {
  if (cursor_.row >= rows_) cursor_.row = static_cast<uint8_t>(rows_ - 1);
  switch (byte) {
    case '\r':
      cursor_.column = 0;
      return;
    case '\n':
      new_row();
      return;
    case 0x07:
      return;
    case 0x08:
      if (cursor_.column > 0) --cursor_.column;
      return;
    default:
      break;
  }
  if (cursor_.column >= columns_) {
    cursor_.column = 0;
    new_row();
  }
  cells_[cell_index(cursor_.row, cursor_.column)].character = byte;
  if (++cursor_.column >= columns_) {
    cursor_.column = 0;
    new_row();
  }
}

}  // namespace tandifex
