// Console output: the usage screen on the text screen, or on standard output
// when that is redirected, and the console state that the start-up learns and
// the program end puts back.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/frame.h"
#include "platform/platform.h"

namespace tandifex {

inline constexpr uint8_t SCREEN_ATTRIBUTE = 0x07;
inline constexpr uint16_t STANDARD_INPUT = 0;
inline constexpr uint16_t STANDARD_OUTPUT = 1;

// The console is the frame's hooks for the start-up and the end.
class Console final : public FrameHooks {
 public:
  explicit Console(Platform& platform) : platform_(platform) {}

  // Start-up: learns the screen's mode, size and cursor, copies the timer
  // tick vector (1Ch) to low memory, and moves the keyboard (09h) and timer
  // (08h) vectors to EFh and F0h, whose old values restore() puts back.
  void set_up_screen() override;
  // Start-up: whether standard input and standard output are the console.
  void run_console_tests() override;

  bool key_prompt_possible() const override { return input_is_console_ && output_is_console_; }
  // What run_console_tests learnt, each on its own.
  bool TEST_input_is_console() const { return input_is_console_; }
  bool TEST_output_is_console() const { return output_is_console_; }

  // Shows the text and a line end; never fails.
  void print_line(std::string_view text);

  // Program end: the cursor back in its old shape where the output ended
  // (when anything was shown on the screen), then the vectors of the screen
  // set-up as they were.
  void restore() override;

 private:
  // The column output stands at, counted from 1.
  unsigned current_column() const;
  bool on_screen() const { return !redirected_; }
  void line_end();
  void place_character(uint8_t character);
  void before_screen_output();
  void move_cursor(uint8_t row, uint8_t column);
  void write_redirected(uint8_t byte);

  Platform& platform_;
  bool input_is_console_ = false;
  bool output_is_console_ = false;
  bool redirected_ = true;
  bool set_up_ = false;

  // Screen state.
  unsigned width_ = 80;
  unsigned rows_ = 25;
  uint8_t cursor_row_ = 0;      // from 0
  unsigned cursor_column_ = 0;  // from 0; may stand at width_ (beyond the last column)
  uint16_t saved_shape_ = 0;
  uint8_t saved_mode_ = 3;
  uint8_t switch_to_mode_ = 0;
  bool pending_mode_switch_ = false;
  bool pending_scroll_ = false;
  bool cursor_hidden_ = false;
  bool shown_on_screen_ = false;

  // Redirected output: the column counted from 1.
  unsigned redirected_column_ = 1;

  // Vectors the screen set-up saves.
  bool vectors_saved_ = false;
  uint32_t saved_vector_ef_ = 0;
  uint32_t saved_vector_f0_ = 0;
};

}  // namespace tandifex
