#include "platform/posix/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

#include "platform/dos_names.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_names.h"

namespace tandifex {

namespace {

constexpr uint16_t COM1_ADDRESS = 0x03F8;
constexpr uint16_t COM2_ADDRESS = 0x02F8;

std::string device_path(uint8_t port) {
  return host_device_path(port == 1 ? DosDevice::Com1 : DosDevice::Com2);
}

int open_device(const std::string& path) {
  // Without O_NONBLOCK opening a serial line waits for its carrier; reading
  // stays non-blocking, since the receive buffer is only ever looked into.
  return posix_io::open_retrying(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

std::optional<speed_t> host_speed(uint16_t speed) {
  switch (speed) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    default:
      return std::nullopt;
  }
}

tcflag_t character_size(uint8_t data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// A device that answers no modem-line request has none, like a
// pseudo-terminal, and counts as having every line up.
bool has_no_modem_lines(int error) {
  return error == ENOTTY || error == EINVAL;
}

// TCSANOW: what the line has received so far stays to be read. A device
// that keeps a character format of its own (a pseudo-terminal has 8 bits
// without parity) makes the C library answer that the line was not set,
// although it took the rest; such a line counts as set when it shows the
// speed, the stop bits and the parity sense asked for.
bool set_line(int fd, const struct termios& line) {
  if (::tcsetattr(fd, TCSANOW, &line) == 0) return true;
  struct termios now {};
  if (::tcgetattr(fd, &now) != 0) return false;
  constexpr tcflag_t KEPT = CSTOPB | PARODD;
  return ::cfgetospeed(&now) == ::cfgetospeed(&line) &&
         ::cfgetispeed(&now) == ::cfgetispeed(&line) &&
         (now.c_cflag & KEPT) == (line.c_cflag & KEPT);
}

// Set by SIGINT while a wait for received bytes is going on. The handler
// only marks the request: the wait, woken by it, answers STOPPED in the
// program's own flow, which then ends through the error trap with every
// line already received written out.
volatile std::sig_atomic_t stop_requested = 0;

void mark_stop_request(int) { stop_requested = 1; }

// What the driver answers when the host refuses it something; the host's
// errors come through the one table, which knows the line's failure only.
DosFault line_failure(int error = 0) {
  return dos_answer_for_errno(error, {HostOperation::Serial}).fault;
}

}  // namespace

uint16_t host_serial_port_address(uint8_t port) {
  if (port != 1 && port != 2) return 0;
  const int fd = open_device(device_path(port));
  if (fd < 0) return 0;
  const bool terminal = ::isatty(fd) != 0;
  ::close(fd);
  if (!terminal) return 0;
  return port == 1 ? COM1_ADDRESS : COM2_ADDRESS;
}

bool make_serial_line(const SerialSettings& settings, struct termios& line) {
  const std::optional<speed_t> speed = host_speed(settings.speed);
  if (!speed) return false;
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK | IGNPAR);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tcflag_t control = line.c_cflag;
  control &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
  control &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  control |= character_size(settings.data_bits) | CREAD | CLOCAL;
  switch (settings.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      control |= PARENB | PARODD;
      break;
    case Parity::Even:
      control |= PARENB;
      break;
    case Parity::Mark:
    case Parity::Space:
#ifdef CMSPAR
      // With CMSPAR the parity bit is fixed: PARODD makes it 1 (mark).
      control |= PARENB | CMSPAR;
      if (settings.parity == Parity::Mark) control |= PARODD;
      break;
#else
      return false;
#endif
  }
  // The host has no 1.5 stop bits; 2 is the nearest that keeps a slow
  // receiver in step.
  if (settings.stop_bits != StopBits::One) control |= CSTOPB;
  line.c_cflag = control;
  line.c_iflag |= settings.parity_check && settings.parity != Parity::None
                      ? static_cast<tcflag_t>(INPCK)
                      : static_cast<tcflag_t>(IGNPAR);
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  return ::cfsetispeed(&line, *speed) == 0 && ::cfsetospeed(&line, *speed) == 0;
}

namespace {

// COM1 or COM2 on its host device: a terminal programmed through termios,
// written to with poll() for room, its modem lines through TIOCM.
class PosixSerialLine final : public SerialLine {
 public:
  ~PosixSerialLine() override {
    if (fd_ >= 0) ::close(fd_);
  }

  DosStatus open(uint8_t port, const SerialSettings& settings) override {
    const int fd = open_device(device_path(port));
    if (fd < 0) return line_failure(errno);
    struct termios line {};
    if (::tcgetattr(fd, &line) != 0 || !make_serial_line(settings, line) || !set_line(fd, line)) {
      ::close(fd);
      return line_failure();
    }
    fd_ = fd;
    // Raises DTR and RTS, unless told to keep RTS down. A device that
    // answers no modem-line request has none, like a pseudo-terminal.
    int raise = TIOCM_DTR | (settings.rts_off ? 0 : TIOCM_RTS);
    if (::ioctl(fd, TIOCMBIS, &raise) != 0) {
      if (has_no_modem_lines(errno)) {
        no_modem_lines_ = true;
        return Done{};
      }
      ::close(fd);
      fd_ = -1;
      return DosFault::refused(serial_fault::LINE_FAILURE);
    }
    if (settings.rts_off) {
      int lower = TIOCM_RTS;
      (void)::ioctl(fd, TIOCMBIC, &lower);
    }
    return Done{};
  }

  ModemLines modem_lines() override {
    ModemLines lines;
    if (no_modem_lines_) return lines;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
      lines.answer =
          has_no_modem_lines(errno) ? ModemLines::Answer::None : ModemLines::Answer::Failed;
      return lines;
    }
    lines.answer = ModemLines::Answer::Known;
    lines.cts = (bits & TIOCM_CTS) != 0;
    lines.dsr = (bits & TIOCM_DSR) != 0;
    lines.dcd = (bits & TIOCM_CAR) != 0;
    return lines;
  }

  DosResult<std::size_t> receive(std::byte* into, std::size_t room) override {
    for (;;) {
      const ssize_t got = ::read(fd_, into, room);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::size_t{0};
      if (got < 0) return line_failure(errno);
      return static_cast<std::size_t>(got);
    }
  }

  // Sleeps in ppoll with SIGINT let through only there: a SIGINT before the
  // sleep stays pending until it, so none is missed. SIGINT has its own
  // handler only for the wait's duration; one the user set to be ignored
  // stays ignored. Any other signal wakes the wait with nothing received
  // and is handled as it would be anywhere else.
  DosResult<std::size_t> wait_receive(std::byte* into, std::size_t room,
                                      unsigned wait_ms) override {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t previous_mask;
    if (::pthread_sigmask(SIG_BLOCK, &interrupt, &previous_mask) != 0) return line_failure(errno);
    struct sigaction previous {};
    struct sigaction mark {};
    mark.sa_handler = mark_stop_request;
    sigemptyset(&mark.sa_mask);
    ::sigaction(SIGINT, nullptr, &previous);
    const bool catching = previous.sa_handler != SIG_IGN;
    if (catching) ::sigaction(SIGINT, &mark, nullptr);
    stop_requested = 0;
    sigset_t during = previous_mask;
    sigdelset(&during, SIGINT);

    struct pollfd readable {
      fd_, POLLIN, 0
    };
    struct timespec limit {
      static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L
    };
    const int answer =
        ::ppoll(&readable, 1, wait_ms == NO_WAIT_LIMIT ? nullptr : &limit, &during);
    const int error = errno;

    if (catching) ::sigaction(SIGINT, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    if (stop_requested != 0) {
      stop_requested = 0;
      return DosFault::refused(serial_fault::STOPPED);
    }
    if (answer < 0 && error != EINTR) return line_failure(error);
    if (answer <= 0) return std::size_t{0};
    return receive(into, room);
  }

  DosStatus send(uint8_t byte, unsigned wait_ms) override {
    for (;;) {
      const ssize_t written = ::write(fd_, &byte, 1);
      if (written == 1) return Done{};
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return line_failure(errno);
      struct pollfd ready {
        fd_, POLLOUT, 0
      };
      const int answer = ::poll(&ready, 1, static_cast<int>(wait_ms));
      if (answer == 0) return DosFault::refused(serial_fault::TIMEOUT);
      if (answer < 0 && errno != EINTR) return line_failure(errno);
    }
  }

  DosStatus close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return line_failure(errno);
    return Done{};
  }

 private:
  int fd_ = -1;
  bool no_modem_lines_ = false;
};

}  // namespace

std::unique_ptr<SerialLine> make_posix_serial_line() {
  return std::make_unique<PosixSerialLine>();
}

}  // namespace tandifex
