// The terminal as the tool's screen and keyboard on the host. The screen is
// the terminal on standard output, written in sequence and never queried or
// cleared: characters where the cursor stands, CR LF to go to the next row,
// CR to go back to column 0; positions the terminal cannot be moved to
// without escape sequences are only recorded. The keyboard is standard input.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace tandifex {

class PosixTerminal {
 public:
  // Writes to the terminal on standard output; failures are not the
  // screen's to report.
  static void write(std::string_view bytes);

  VideoState video_state() const;
  void set_video_mode();
  CursorState cursor() const;
  void set_cursor_position(uint8_t row, uint8_t column);
  void write_cell(uint8_t row, uint8_t column, uint8_t character);
  void scroll_up();

  // The key wait of 0Ch with 07h. On a terminal: throws away what was typed
  // before, reads one key without echo and without waiting for Enter, and
  // puts the terminal's settings back, also when a signal ends the program
  // or stops it meanwhile (after a stop and continue it waits as before).
  // A key that sends several bytes (arrows, function keys) is one key, none
  // of it left for the shell; Ctrl-S and Ctrl-Q are keys like any other.
  // Answers the key's first byte; 0 when standard input has none to give.
  static uint8_t flush_and_read_key();

  // Reads CON from a terminal as DOS reads its keyboard: Enter ends a line
  // with CR; the terminal's end of input (Ctrl-D) is the end of the data.
  // Answers what read(2) answers.
  static ssize_t read_typed(int fd, std::byte* into, std::size_t count);

 private:
  // Where the terminal's cursor stands, as far as this program has moved it.
  uint8_t cursor_row_ = 0;
  uint8_t cursor_column_ = 0;
};

}  // namespace tandifex
