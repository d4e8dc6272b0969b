// The DCB that a port's settings make, and the ways a wait for received
// bytes ends.
#include "platform/windows/windows_serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tandifex {
namespace {

TEST(WindowsSerialTest, SettingsMakeTheDcb) {
  struct Case {
    const char* label;
    SerialSettings settings;
    DWORD speed;
    BYTE parity;
    BYTE data_bits;
    BYTE stop_bits;
    DWORD rts;
    DWORD parity_check;
  };
  SerialSettings defaults;
  SerialSettings odd = defaults;
  odd.speed = 1200;
  odd.parity = Parity::Odd;
  odd.stop_bits = StopBits::Two;
  odd.rts_off = true;
  odd.parity_check = true;
  SerialSettings mark = defaults;
  mark.speed = 9600;
  mark.parity = Parity::Mark;
  mark.data_bits = 5;
  mark.stop_bits = StopBits::OneAndAHalf;
  SerialSettings space = defaults;
  space.speed = 19200;
  space.parity = Parity::Space;
  space.data_bits = 6;
  space.parity_check = true;
  SerialSettings none = defaults;
  none.speed = 110;
  none.parity = Parity::None;
  none.data_bits = 8;
  // PE means nothing without a parity bit.
  none.parity_check = true;
  const Case cases[] = {
      {"300,E,7,1", defaults, 300, EVENPARITY, 7, ONESTOPBIT, RTS_CONTROL_ENABLE, FALSE},
      {"1200,O,7,2,RS,PE", odd, 1200, ODDPARITY, 7, TWOSTOPBITS, RTS_CONTROL_DISABLE, TRUE},
      {"9600,M,5,1.5", mark, 9600, MARKPARITY, 5, ONE5STOPBITS, RTS_CONTROL_ENABLE, FALSE},
      {"19200,S,6,1,PE", space, 19200, SPACEPARITY, 6, ONESTOPBIT, RTS_CONTROL_ENABLE, TRUE},
      {"110,N,8,1,PE", none, 110, NOPARITY, 8, ONESTOPBIT, RTS_CONTROL_ENABLE, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Whatever the port had before is replaced.
    DCB dcb{};
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = TRUE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fNull = TRUE;
    dcb.fAbortOnError = TRUE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    ASSERT_TRUE(make_serial_dcb(c.settings, dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, c.speed);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.ByteSize, c.data_bits);
    EXPECT_EQ(dcb.StopBits, c.stop_bits);
    EXPECT_EQ(dcb.fRtsControl, c.rts);
    EXPECT_EQ(dcb.fParity, c.parity_check);
    EXPECT_EQ(dcb.fBinary, static_cast<DWORD>(TRUE));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    // The handshake waits are the program's own, not the driver's.
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fNull, 0u);
    EXPECT_EQ(dcb.fAbortOnError, 0u);
  }
  SerialSettings stopped = defaults;
  stopped.speed = 0;
  DCB dcb{};
  EXPECT_FALSE(make_serial_dcb(stopped, dcb));
}

TEST(WindowsSerialTest, PortsAreTheWindowsComDevices) {
  EXPECT_STREQ(windows_com_device(1), "\\\\.\\COM1");
  EXPECT_STREQ(windows_com_device(2), "\\\\.\\COM2");
  EXPECT_EQ(windows_serial_port_address(3), 0);
}

TEST(WindowsSerialTest, TheStopHandlerTakesCtrlCAndCtrlBreakOnly) {
  (void)windows_serial_take_stop();
  struct Case {
    const char* label;
    DWORD event;
    bool stops;
  };
  const Case cases[] = {
      {"Ctrl-C", CTRL_C_EVENT, true},
      {"Ctrl-Break", CTRL_BREAK_EVENT, true},
      {"console closed", CTRL_CLOSE_EVENT, false},
      {"logoff", CTRL_LOGOFF_EVENT, false},
      {"shutdown", CTRL_SHUTDOWN_EVENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An event the handler does not take goes on to the next handler, and
    // in the end to the one that ends the process.
    EXPECT_EQ(windows_serial_stop_handler(c.event), c.stops ? TRUE : FALSE);
    EXPECT_EQ(windows_serial_take_stop(), c.stops);
    // A stop is acted on once.
    EXPECT_FALSE(windows_serial_take_stop());
  }
}

// A wait on COM1 itself, which only the end-to-end run can give: it puts a
// pseudo-terminal behind COM1 that nothing is sent on, and says so in
// TANDIFEX_IDLE_COM1.
TEST(WindowsSerialWaitTest, AWaitEndsAtItsLimitOrWhenTheUserStopsIt) {
  if (std::getenv("TANDIFEX_IDLE_COM1") == nullptr) {
    GTEST_SKIP() << "no idle line behind COM1 (TANDIFEX_IDLE_COM1 not set)";
  }
  const std::unique_ptr<SerialLine> line = make_windows_serial_line();
  SerialSettings settings;
  settings.speed = 9600;
  ASSERT_TRUE(line->open(1, settings).ok());
  std::byte into[16];

  // A stop marked while no wait went on is not this wait's: it answers
  // nothing received once its limit has passed.
  (void)windows_serial_stop_handler(CTRL_C_EVENT);
  const DosResult<std::size_t> nothing = line->wait_receive(into, sizeof into, 120);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing.value(), 0u);

  // The console calls its handlers on a thread of its own; this one stands
  // in for it, pressing Ctrl-Break until the wait has ended.
  std::atomic<bool> ended{false};
  std::thread console([&ended] {
    while (!ended) {
      (void)windows_serial_stop_handler(CTRL_BREAK_EVENT);
      ::Sleep(1);
    }
  });
  const DosResult<std::size_t> stopped =
      line->wait_receive(into, sizeof into, SerialLine::NO_WAIT_LIMIT);
  ended = true;
  console.join();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.fault(), DosFault::refused(serial_fault::STOPPED));
  // The handler was there for the wait only: there is none to take out now.
  EXPECT_FALSE(::SetConsoleCtrlHandler(windows_serial_stop_handler, FALSE));
  (void)windows_serial_take_stop();
  EXPECT_TRUE(line->close().ok());
}

}  // namespace
}  // namespace tandifex
