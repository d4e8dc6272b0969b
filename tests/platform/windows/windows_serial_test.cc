// The DCB that a port's settings make.
#include "platform/windows/windows_serial.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tandifex
