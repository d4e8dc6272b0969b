// The serial ports on Linux: COM1 and COM2 are the terminal devices that
// host_device_path names (TANDIFEX_COM1, TANDIFEX_COM2), programmed through
// termios. A device that is missing or is not a terminal has no port address,
// as a port the BIOS found no UART for.
//
// Reading never waits: each look at the receive buffer first takes in what
// the device holds, as far as the buffer has room, the way the port's
// interrupt handler would have filled it as bytes came in. A device without
// modem lines (a pseudo-terminal) counts as having all of them up.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/receive_ring.h"

namespace tandifex {

// The BIOS data area's port address of COM1 or COM2 (3F8h, 2F8h) when its
// host device opens as a terminal, else 0.
uint16_t host_serial_port_address(uint8_t port);

// Makes `line`, as the device's settings stood, into the line the settings
// ask for: speed, parity (mark and space through CMSPAR), data bits, stop
// bits (1.5 become 2), receiver on, modem lines not in the way (CLOCAL), raw
// bytes both ways, and reads that answer at once. False when the host has
// no way to give the speed or the parity.
bool make_serial_line(const SerialSettings& settings, struct termios& line);

class PosixSerialPorts {
 public:
  PosixSerialPorts() = default;
  ~PosixSerialPorts();
  PosixSerialPorts(const PosixSerialPorts&) = delete;
  PosixSerialPorts& operator=(const PosixSerialPorts&) = delete;

  // The Platform serial services; `buffers` is the memory of the caller's
  // block, at least receive_buffer + send_buffer bytes.
  DosResult<uint16_t> open(uint8_t port, const SerialSettings& settings, std::byte* buffers);
  DosResult<uint16_t> received(uint16_t handle);
  DosResult<uint8_t> read_byte(uint16_t handle);
  DosStatus send_byte(uint16_t handle, uint8_t byte);
  DosStatus close(uint16_t handle);

 private:
  struct Port {
    int fd = -1;
    SerialSettings settings;
    // The receive buffer: a ring of settings.receive_buffer bytes.
    ReceiveRing receive;
  };
  Port* port_of(uint16_t handle);

  std::array<Port, 2> ports_{};
};

}  // namespace tandifex
