// The serial ports on Windows: COM1 and COM2 are \\.\COM1 and \\.\COM2,
// programmed through a DCB. A port that does not open has no port address,
// as a port the BIOS found no UART for.
//
// Reading never waits: each look at the receive buffer first takes in what
// the driver holds (ClearCommError tells how much), as far as the buffer has
// room, the way the port's interrupt handler would have filled it as bytes
// came in. A driver that answers no modem-line query counts as having every
// line up.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/receive_ring.h"

namespace tandifex {

// The Windows device name of COM n (1 to 4): \\.\COMn.
const char* windows_com_device(uint8_t port);

// The BIOS data area's port address of COM1 or COM2 (3F8h, 2F8h) when the
// port opens and has line settings to read, else 0.
uint16_t windows_serial_port_address(uint8_t port);

// Makes `dcb`, as the port's settings stood, into the line the settings ask
// for: speed, parity (mark and space too), data bits, stop bits (1.5 kept),
// binary transfer, DTR on, RTS on unless RS, parity checked with PE, and no
// flow control or byte replacement by the driver, whose waits on the modem
// lines are the handshake's own. False for a speed the port cannot be asked.
bool make_serial_dcb(const SerialSettings& settings, DCB& dcb);

class WindowsSerialPorts {
 public:
  WindowsSerialPorts() = default;
  ~WindowsSerialPorts();
  WindowsSerialPorts(const WindowsSerialPorts&) = delete;
  WindowsSerialPorts& operator=(const WindowsSerialPorts&) = delete;

  // The Platform serial services; `buffers` is the memory of the caller's
  // block, at least receive_buffer + send_buffer bytes.
  DosResult<uint16_t> open(uint8_t port, const SerialSettings& settings, std::byte* buffers);
  DosResult<uint16_t> received(uint16_t handle);
  DosResult<uint8_t> read_byte(uint16_t handle);
  DosStatus send_byte(uint16_t handle, uint8_t byte);
  DosStatus close(uint16_t handle);

 private:
  struct Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    SerialSettings settings;
    // The receive buffer: a ring of settings.receive_buffer bytes.
    ReceiveRing receive;
  };
  Port* port_of(uint16_t handle);

  std::array<Port, 2> ports_{};
};

}  // namespace tandifex
