#include "io/console.h"

namespace tandifex {

namespace {

bool is_text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }
bool is_standard_size(unsigned columns, unsigned rows) {
  return (columns == 40 || columns == 80) && (rows == 25 || rows == 43 || rows == 50);
}

// Low memory where the screen set-up keeps its copy of the 1Ch vector.
constexpr uint16_t VECTOR_COPY_SEGMENT = 0x0000;
constexpr uint16_t VECTOR_COPY_OFFSET = 0x0512;

}  // namespace

void Console::set_up_screen() {
  const VideoState video = platform_.video_state();
  const CursorState cursor = platform_.cursor();
  saved_shape_ = cursor.shape;
  saved_mode_ = video.mode;
  if (is_text_mode(video.mode) && is_standard_size(video.columns, video.rows)) {
    width_ = video.columns;
    rows_ = video.rows;
    cursor_row_ = cursor.row;
    cursor_column_ = cursor.column;
  } else {
    // Anything else is left as it is until the first character, which then
    // switches to the standard text mode of that width (and clears the screen).
    width_ = video.columns == 40 ? 40 : 80;
    rows_ = 25;
    cursor_row_ = 0;
    cursor_column_ = 0;
    pending_mode_switch_ = true;
    const bool monochrome = video.mode == 7 || video.mode == 0x0F;
    switch_to_mode_ = monochrome ? 7 : (width_ == 40 ? 1 : 3);
  }
  // The last row is never written: from there, the window scrolls first.
  if (cursor_row_ >= rows_ - 1) {
    cursor_row_ = static_cast<uint8_t>(rows_ - 2);
    pending_scroll_ = true;
  }

  // Keep the timer tick vector in low memory and borrow EFh and F0h for the
  // keyboard and timer vectors while the program runs.
  saved_vector_ef_ = platform_.interrupt_vector(0xEF);
  saved_vector_f0_ = platform_.interrupt_vector(0xF0);
  platform_.write_far_dword(VECTOR_COPY_SEGMENT, VECTOR_COPY_OFFSET,
                            platform_.interrupt_vector(0x1C));
  platform_.set_interrupt_vector(0xEF, platform_.interrupt_vector(0x09));
  platform_.set_interrupt_vector(0xF0, platform_.interrupt_vector(0x08));
  vectors_saved_ = true;
  set_up_ = true;
}

void Console::run_console_tests() {
  const DosResult<uint16_t> input = platform_.device_information(STANDARD_INPUT);
  const DosResult<uint16_t> output = platform_.device_information(STANDARD_OUTPUT);
  input_is_console_ = input.ok() && (input.value() & device_info::CHARACTER_DEVICE) != 0 &&
                      (input.value() & device_info::CONSOLE_INPUT) != 0;
  output_is_console_ = output.ok() && (output.value() & device_info::CHARACTER_DEVICE) != 0 &&
                       (output.value() & device_info::CONSOLE_OUTPUT) != 0;
  redirected_ = !output_is_console_;
}

unsigned Console::current_column() const {
  return redirected_ ? redirected_column_ : cursor_column_ + 1;
}

void Console::print_line(std::string_view text) {
  // Fit rule: a text that does not fit after what the line already holds
  // starts on a line of its own.
  const unsigned already = current_column() - 1;
  if (already > 0 &&
      (text.size() >= 256 || already > width_ || width_ - already < text.size())) {
    line_end();
  }
  if (redirected_) {
    for (char c : text) write_redirected(static_cast<uint8_t>(c));
  } else {
    for (char c : text) place_character(static_cast<uint8_t>(c));
  }
  line_end();
}

void Console::write_redirected(uint8_t byte) {
  const std::byte b{byte};
  // A failed or short write is not reported, and the output goes on.
  (void)platform_.write_handle(STANDARD_OUTPUT, &b, 1);
}

void Console::line_end() {
  if (redirected_) {
    write_redirected(0x0D);
    write_redirected(0x0A);
    redirected_column_ = 1;
    return;
  }
  before_screen_output();
  const uint8_t bottom = static_cast<uint8_t>(rows_ - 2);
  if (cursor_row_ >= bottom) {
    platform_.scroll_up(0, bottom, SCREEN_ATTRIBUTE);
    move_cursor(bottom, 0);
  } else {
    move_cursor(static_cast<uint8_t>(cursor_row_ + 1), 0);
  }
}

void Console::place_character(uint8_t character) {
  before_screen_output();
  if (cursor_column_ >= width_) line_end();
  platform_.write_screen_cell(cursor_row_, static_cast<uint8_t>(cursor_column_), character,
                              SCREEN_ATTRIBUTE);
  move_cursor(cursor_row_, static_cast<uint8_t>(cursor_column_ + 1));
}

void Console::before_screen_output() {
  if (pending_mode_switch_) {
    pending_mode_switch_ = false;
    platform_.set_video_mode(switch_to_mode_);
  }
  if (pending_scroll_) {
    pending_scroll_ = false;
    platform_.scroll_up(0, static_cast<uint8_t>(rows_ - 2), SCREEN_ATTRIBUTE);
  }
  shown_on_screen_ = true;
}

void Console::move_cursor(uint8_t row, uint8_t column) {
  if (!cursor_hidden_) {
    // Once moved, the cursor stays out of sight until the program ends.
    platform_.set_cursor_shape(CURSOR_HIDDEN);
    cursor_hidden_ = true;
  }
  cursor_row_ = row;
  cursor_column_ = column;
  platform_.set_cursor_position(row, column);
}

void Console::restore() {
  if (shown_on_screen_ && cursor_hidden_) platform_.set_cursor_shape(saved_shape_);
  if (!vectors_saved_) return;
  platform_.mask_timer_interrupt(true);
  platform_.set_interrupt_vector(0x1C,
                                 platform_.read_far_dword(VECTOR_COPY_SEGMENT, VECTOR_COPY_OFFSET));
  platform_.set_interrupt_vector(0x09, platform_.interrupt_vector(0xEF));
  platform_.set_interrupt_vector(0xEF, saved_vector_ef_);
  platform_.set_interrupt_vector(0xF0, saved_vector_f0_);
  platform_.mask_timer_interrupt(false);
  vectors_saved_ = false;
}

}  // namespace tandifex
