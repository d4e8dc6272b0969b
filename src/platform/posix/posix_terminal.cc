#include "platform/posix/posix_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/posix/posix_io.h"

namespace tandifex {

using posix_io::read_retrying;

namespace {

// The settings the key wait puts back, and the ones it reads keys in; kept
// where the signal handlers can reach them.
struct termios saved_terminal {};
struct termios key_terminal {};

extern "C" void restore_terminal_and_reraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Ctrl-Z during the wait: the shell gets its terminal back as it was, and
// after `fg` the wait goes on without echo. SIGSTOP stops the process here,
// inside the handler, so the settings are made again the moment it goes on.
extern "C" void restore_terminal_and_stop(int /*signal_number*/) {
  const int saved_errno = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  ::kill(::getpid(), SIGSTOP);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &key_terminal);
  errno = saved_errno;
}

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// How long the bytes of one key may take to arrive after its first.
constexpr int KEY_SEQUENCE_GAP_MS = 50;

}  // namespace

void PosixTerminal::write(std::string_view bytes) {
  (void)posix_io::write_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

VideoState PosixTerminal::video_state() const {
  VideoState state;  // text mode 3, 80 by 25
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    if (size.ws_col > 0 && size.ws_col < 80) state.columns = 40;
    if (size.ws_row > 0) state.rows = static_cast<uint8_t>(std::min<unsigned>(size.ws_row, 255));
  }
  return state;
}

// A terminal has no modes to switch and must not be cleared; the cursor is
// taken home, as a mode switch leaves it, without writing anything.
void PosixTerminal::set_video_mode() {
  cursor_row_ = 0;
  cursor_column_ = 0;
}

CursorState PosixTerminal::cursor() const {
  CursorState state;
  state.row = cursor_row_;
  state.column = cursor_column_;
  return state;
}

void PosixTerminal::set_cursor_position(uint8_t row, uint8_t column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  if (column == 0 && row == cursor_row_ + 1) {
    write("\r\n");
  } else if (column == 0 && row == cursor_row_) {
    write("\r");
  }
  cursor_row_ = row;
  cursor_column_ = column;
}

void PosixTerminal::write_cell(uint8_t row, uint8_t column, uint8_t character) {
  write(std::string_view(reinterpret_cast<const char*>(&character), 1));
  cursor_row_ = row;
  cursor_column_ = static_cast<uint8_t>(column + 1);
}

// The terminal scrolls by itself when a line end is written on its last row;
// the cursor stays on the same row, at column 0.
void PosixTerminal::scroll_up() {
  write("\r\n");
  cursor_column_ = 0;
}

uint8_t PosixTerminal::flush_and_read_key() {
  const bool terminal = ::tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
  struct sigaction previous[std::size(ENDING_SIGNALS)]{};
  struct sigaction previous_stop {};
  if (terminal) {
    key_terminal = saved_terminal;
    key_terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // Ctrl-S and Ctrl-Q are keys here, not flow control; Enter is CR.
    key_terminal.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    key_terminal.c_cc[VMIN] = 1;
    key_terminal.c_cc[VTIME] = 0;
    // A signal during the wait must not leave the terminal without echo.
    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
      ::sigaction(ENDING_SIGNALS[i], nullptr, &previous[i]);
      if (previous[i].sa_handler == SIG_DFL) ::sigaction(ENDING_SIGNALS[i], &restore, nullptr);
    }
    struct sigaction stop {};
    stop.sa_handler = restore_terminal_and_stop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, nullptr, &previous_stop);
    if (previous_stop.sa_handler == SIG_DFL) ::sigaction(SIGTSTP, &stop, nullptr);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &key_terminal);
    ::tcflush(STDIN_FILENO, TCIFLUSH);
  }
  uint8_t key = 0;
  if (read_retrying(STDIN_FILENO, &key, 1) != 1) key = 0;
  if (terminal) {
    // The rest of a key that sends several bytes comes at once behind its
    // first; it is taken too, so that none of it reaches the shell.
    struct pollfd more {
      STDIN_FILENO, POLLIN, 0
    };
    char rest[64];
    while (::poll(&more, 1, KEY_SEQUENCE_GAP_MS) > 0 && (more.revents & POLLIN) != 0) {
      if (read_retrying(STDIN_FILENO, rest, sizeof rest) <= 0) break;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    if (previous_stop.sa_handler == SIG_DFL) ::sigaction(SIGTSTP, &previous_stop, nullptr);
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
      if (previous[i].sa_handler == SIG_DFL) ::sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
    }
  }
  return key;
}

ssize_t PosixTerminal::read_typed(int fd, std::byte* into, std::size_t count) {
  const ssize_t got = read_retrying(fd, into, count);
  // The terminal hands over a typed line with LF at its end, where DOS's
  // keyboard gives the CR of the Enter key.
  for (ssize_t i = 0; i < got; ++i) {
    if (into[i] == std::byte{'\n'}) into[i] = std::byte{'\r'};
  }
  return got;
}

}  // namespace tandifex
