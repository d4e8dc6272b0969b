// The host's serial ports: the termios line the settings make, and the
// receive buffer on a pseudo-terminal standing in for the port.
#include "platform/posix/posix_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pseudo_terminal.h"

namespace tandifex {
namespace {

TEST(PosixSerialLineTest, SettingsMakeTheirTermiosLine) {
  struct Case {
    const char* label;
    SerialSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB, PARODD, CMSPAR as set
    bool two_stop_bits;
    bool parity_checked;
  };
  auto with = [](auto change) {
    SerialSettings settings;
    change(settings);
    return settings;
  };
  const Case cases[] = {
      {"defaults", SerialSettings{}, B300, CS7, PARENB, false, false},
      {"8N1 at 19200", with([](SerialSettings& s) {
         s.speed = 19200;
         s.parity = Parity::None;
         s.data_bits = 8;
       }),
       B19200, CS8, 0, false, false},
      {"odd, 5 bits, 1.5 stop", with([](SerialSettings& s) {
         s.speed = 75;
         s.parity = Parity::Odd;
         s.data_bits = 5;
         s.stop_bits = StopBits::OneAndAHalf;
       }),
       B75, CS5, PARENB | PARODD, true, false},
      {"mark, 6 bits, 2 stop, PE", with([](SerialSettings& s) {
         s.parity = Parity::Mark;
         s.data_bits = 6;
         s.stop_bits = StopBits::Two;
         s.parity_check = true;
       }),
       B300, CS6, PARENB | PARODD | CMSPAR, true, true},
      {"space", with([](SerialSettings& s) {
         s.speed = 1800;
         s.parity = Parity::Space;
       }),
       B1800, CS7, PARENB | CMSPAR, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A line as a terminal has it: canonical, echoing, translating CR.
    struct termios line {};
    line.c_iflag = ICRNL | IXON | IGNPAR;
    line.c_oflag = OPOST | ONLCR;
    line.c_lflag = ICANON | ECHO | ISIG;
    line.c_cflag = CS8 | CRTSCTS | PARODD | CSTOPB | HUPCL;
    ASSERT_TRUE(make_serial_line(c.settings, line));
    EXPECT_EQ(::cfgetospeed(&line), c.speed);
    EXPECT_EQ(::cfgetispeed(&line), c.speed);
    EXPECT_EQ(line.c_cflag & CSIZE, c.size);
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ((line.c_iflag & INPCK) != 0, c.parity_checked);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL | CRTSCTS | HUPCL), CREAD | CLOCAL | HUPCL);
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_cc[VMIN], 0);
  }
  SerialSettings odd_speed;
  odd_speed.speed = 14400;
  struct termios line {};
  EXPECT_FALSE(make_serial_line(odd_speed, line));
}

// A pseudo-terminal as COM1, raw so that what the master writes arrives
// unchanged.
struct PseudoTerminalPort : ::testing::Test {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(terminal.open_raw());
    master = terminal.master();
    ::setenv("TANDIFEX_COM1", terminal.slave_path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TANDIFEX_COM1"); }
  void arrive(const std::string& bytes) { terminal.arrive(bytes); }

  PseudoTerminal terminal;
  int master = -1;
};

TEST_F(PseudoTerminalPort, PortAddressIsThereOnlyForATerminal) {
  EXPECT_EQ(host_serial_port_address(1), 0x03F8);
  ::setenv("TANDIFEX_COM1", "/dev/null", 1);
  EXPECT_EQ(host_serial_port_address(1), 0);
  ::setenv("TANDIFEX_COM1", "/nonexistent/ttyS9", 1);
  EXPECT_EQ(host_serial_port_address(1), 0);
}

TEST_F(PseudoTerminalPort, ReceiveBufferKeepsWhatCameBeforeAndFillsAsItEmpties) {
  arrive("0123456789");
  SerialSettings settings;
  settings.receive_buffer = 4;
  std::vector<std::byte> block(settings.receive_buffer + settings.send_buffer);
  SerialPorts ports(make_posix_serial_line);
  const DosResult<uint16_t> port = ports.open(1, settings, block.data());
  ASSERT_TRUE(port.ok());
  std::string read;
  auto take = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const DosResult<uint8_t> byte = ports.read_byte(port.value());
      ASSERT_TRUE(byte.ok());
      read.push_back(static_cast<char>(byte.value()));
    }
  };
  ASSERT_EQ(ports.received(port.value()).value(), 4);
  take(3);
  // The ring wraps: one byte left at its end, three new ones at its start.
  ASSERT_EQ(ports.received(port.value()).value(), 4);
  take(4);
  ASSERT_EQ(ports.received(port.value()).value(), 3);
  take(3);
  EXPECT_EQ(read, "0123456789");
  EXPECT_EQ(ports.received(port.value()).value(), 0);
  arrive("x");
  EXPECT_EQ(ports.received(port.value()).value(), 1);

  // A second opening of an open port is refused; after the close it works.
  EXPECT_FALSE(ports.open(1, settings, block.data()).ok());
  EXPECT_TRUE(ports.close(port.value()).ok());
  EXPECT_FALSE(ports.received(port.value()).ok());
  EXPECT_TRUE(ports.open(1, settings, block.data()).ok());
}

// Whether the thread `task` of this process sleeps in ppoll.
bool sleeps_in_ppoll(pid_t task) {
  std::ifstream call("/proc/self/task/" + std::to_string(task) + "/syscall");
  long number = -1;
  return static_cast<bool>(call >> number) && number == SYS_ppoll;
}

void note_interrupt(int) {}

TEST_F(PseudoTerminalPort, AWaitEndsAtTheFirstBytesOrAtSigintAndPutsSigintsHandlerBack) {
  SerialSettings settings;
  std::vector<std::byte> block(1024);
  SerialPorts ports(make_posix_serial_line);
  const DosResult<uint16_t> port = ports.open(1, settings, block.data());
  ASSERT_TRUE(port.ok());
  const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
  const pthread_t waiting_thread = ::pthread_self();
  // The other end acts only once the wait sleeps, as a sender does.
  auto once_it_sleeps = [&](auto act) {
    return std::thread([&, act] {
      while (!sleeps_in_ppoll(waiter)) std::this_thread::yield();
      act();
    });
  };
  struct sigaction mine {};
  mine.sa_handler = note_interrupt;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGINT, &mine, &before), 0);

  std::thread sender = once_it_sleeps([&] { ASSERT_EQ(::write(master, "abc", 3), 3); });
  const DosResult<uint16_t> came = ports.wait(port.value());
  sender.join();
  ASSERT_TRUE(came.ok());
  EXPECT_GE(came.value(), 1);

  std::thread user = once_it_sleeps([&] { ::pthread_kill(waiting_thread, SIGINT); });
  // The bytes that came are taken first, then the wait sleeps.
  for (uint16_t left = came.value(); left > 0; --left) ASSERT_TRUE(ports.read_byte(port.value()).ok());
  while (ports.received(port.value()).value() > 0) ASSERT_TRUE(ports.read_byte(port.value()).ok());
  const DosResult<uint16_t> stopped = ports.wait(port.value());
  user.join();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.fault(), DosFault::refused(serial_fault::STOPPED));
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, note_interrupt);

  // SIGINT ignored stays ignored: it stops nothing, and the bytes end the wait.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, nullptr), 0);
  std::thread both = once_it_sleeps([&] {
    ::pthread_kill(waiting_thread, SIGINT);
    ASSERT_EQ(::write(master, "d", 1), 1);
  });
  const DosResult<uint16_t> ignored = ports.wait(port.value());
  both.join();
  EXPECT_TRUE(ignored.ok());
  ASSERT_EQ(::sigaction(SIGINT, &before, nullptr), 0);
}

TEST_F(PseudoTerminalPort, SentBytesReachTheOtherSide) {
  SerialSettings settings;
  std::vector<std::byte> block(1024);
  SerialPorts ports(make_posix_serial_line);
  const DosResult<uint16_t> port = ports.open(1, settings, block.data());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(ports.send_byte(port.value(), 'o').ok());
  ASSERT_TRUE(ports.send_byte(port.value(), 'k').ok());
  // The terminal may hand the two bytes over one at a time.
  std::string got;
  for (int tries = 0; got.size() < 2 && tries < 100; ++tries) {
    char chunk[2];
    const ssize_t count = ::read(master, chunk, 2 - got.size());
    if (count > 0) got.append(chunk, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(got, "ok");
}

}  // namespace
}  // namespace tandifex
