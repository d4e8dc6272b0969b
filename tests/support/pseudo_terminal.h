// A pseudo-terminal for the host's tests: the slave end stands in for a
// serial port's line (opened raw, so that what the master writes arrives
// unchanged) or for a user's terminal (opened as a terminal comes, with echo
// and line editing). The slave stays open for the terminal's life, so that
// bytes written to the master wait there until they are read.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

namespace tandifex {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // Opens both ends, the slave with the settings a new terminal has.
  // Call under ASSERT_NO_FATAL_FAILURE: a step that fails is a test failure.
  void open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_path_ = ::ptsname(master_);
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }

  // Opens both ends and makes the slave raw, at `speed` where one is given.
  void open_raw(std::optional<speed_t> speed = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(open());
    struct termios raw {};
    ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
    ::cfmakeraw(&raw);
    if (speed) {
      ::cfsetispeed(&raw, *speed);
      ::cfsetospeed(&raw, *speed);
    }
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &raw), 0);
  }

  // Writes `bytes` to the line and waits until the slave holds them all.
  void arrive(const std::string& bytes) {
    int before = 0;
    ASSERT_EQ(::ioctl(slave_, FIONREAD, &before), 0);
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int tries = 0; tries < 1000; ++tries) {
      int waiting = 0;
      ASSERT_EQ(::ioctl(slave_, FIONREAD, &waiting), 0);
      if (static_cast<std::size_t>(waiting) >= static_cast<std::size_t>(before) + bytes.size()) {
        return;
      }
      ::usleep(1000);
    }
    FAIL() << "the bytes never reached the port";
  }

  // The line's settings as they stand.
  struct termios line() const {
    struct termios now {};
    EXPECT_EQ(::tcgetattr(slave_, &now), 0);
    return now;
  }

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slave_path() const { return slave_path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace tandifex
