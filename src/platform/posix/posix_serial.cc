#include "platform/posix/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/dos_names.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_names.h"

namespace tandifex {

namespace {

constexpr uint16_t COM1_ADDRESS = 0x03F8;
constexpr uint16_t COM2_ADDRESS = 0x02F8;
// How often a wait for a modem line looks again.
constexpr auto MODEM_POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr int DEFAULT_SEND_WAIT_MS = 1000;

std::string device_path(uint8_t port) {
  return host_device_path(port == 1 ? DosDevice::Com1 : DosDevice::Com2);
}

int open_device(const std::string& path) {
  int fd;
  // Without O_NONBLOCK opening a serial line waits for its carrier; reading
  // stays non-blocking, since the receive buffer is only ever looked into.
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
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

// Raises DTR and RTS (unless told to keep RTS down), then waits until every
// line with a time-out is up: each at most its own time-out, all within the
// opening's.
uint16_t bring_up_modem_lines(int fd, const SerialSettings& settings) {
  int raise = TIOCM_DTR | (settings.rts_off ? 0 : TIOCM_RTS);
  if (::ioctl(fd, TIOCMBIS, &raise) != 0) {
    if (has_no_modem_lines(errno)) return 0;
    return serial_fault::LINE_FAILURE;
  }
  if (settings.rts_off) {
    int lower = TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lower);
  }
  struct Wait {
    int line;
    uint16_t timeout;
  };
  const Wait waits[] = {{TIOCM_CTS, settings.cts_timeout},
                        {TIOCM_DSR, settings.dsr_timeout},
                        {TIOCM_CAR, settings.dcd_timeout}};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
      if (has_no_modem_lines(errno)) return 0;
      return serial_fault::LINE_FAILURE;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    bool all_up = true;
    for (const Wait& wait : waits) {
      if (wait.timeout == 0 || (lines & wait.line) != 0) continue;
      all_up = false;
      const auto limit = std::min(wait.timeout, settings.open_timeout);
      if (waited.count() >= limit) return serial_fault::TIMEOUT;
    }
    if (all_up) return 0;
    std::this_thread::sleep_for(MODEM_POLL_INTERVAL);
  }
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

PosixSerialPorts::~PosixSerialPorts() {
  for (Port& port : ports_) {
    if (port.fd >= 0) ::close(port.fd);
  }
}

PosixSerialPorts::Port* PosixSerialPorts::port_of(uint16_t handle) {
  if (handle != 1 && handle != 2) return nullptr;
  Port& port = ports_[handle - 1u];
  return port.fd >= 0 ? &port : nullptr;
}

DosResult<uint16_t> PosixSerialPorts::open(uint8_t number, const SerialSettings& settings,
                                           std::byte* buffers) {
  if ((number != 1 && number != 2) || buffers == nullptr || ports_[number - 1u].fd >= 0) {
    return line_failure();
  }
  const int fd = open_device(device_path(number));
  if (fd < 0) return line_failure(errno);
  struct termios line {};
  if (::tcgetattr(fd, &line) != 0 || !make_serial_line(settings, line) || !set_line(fd, line)) {
    ::close(fd);
    return line_failure();
  }
  if (const uint16_t failure = bring_up_modem_lines(fd, settings); failure != 0) {
    ::close(fd);
    return DosFault::refused(failure);
  }
  Port& port = ports_[number - 1u];
  port.fd = fd;
  port.settings = settings;
  port.receive = ReceiveRing(buffers, settings.receive_buffer);
  return uint16_t{number};
}

DosResult<uint16_t> PosixSerialPorts::received(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  // Fills the free part of the ring, at most up to its wrap per read.
  while (!port->receive.full()) {
    const ssize_t got = ::read(port->fd, port->receive.free_space(), port->receive.free_run());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0) return line_failure(errno);
    if (got == 0) break;
    port->receive.filled(static_cast<std::size_t>(got));
  }
  return static_cast<uint16_t>(port->receive.count());
}

DosResult<uint8_t> PosixSerialPorts::read_byte(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr || port->receive.count() == 0) return line_failure();
  return port->receive.take();
}

DosStatus PosixSerialPorts::send_byte(uint16_t handle, uint8_t byte) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  const int wait_ms =
      port->settings.cts_timeout != 0 ? port->settings.cts_timeout : DEFAULT_SEND_WAIT_MS;
  for (;;) {
    const ssize_t written = ::write(port->fd, &byte, 1);
    if (written == 1) return Done{};
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return line_failure(errno);
    struct pollfd ready {
      port->fd, POLLOUT, 0
    };
    const int answer = ::poll(&ready, 1, wait_ms);
    if (answer == 0) return DosFault::refused(serial_fault::TIMEOUT);
    if (answer < 0 && errno != EINTR) return line_failure(errno);
  }
}

DosStatus PosixSerialPorts::close(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  const int fd = port->fd;
  *port = Port{};
  if (::close(fd) != 0 && errno != EINTR) return line_failure(errno);
  return Done{};
}

}  // namespace tandifex
