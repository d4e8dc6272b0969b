// The serial ports on Linux: COM1 and COM2 are the terminal devices that
// host_device_path names (TANDIFEX_COM1, TANDIFEX_COM2), programmed through
// termios. A device that is missing or is not a terminal has no port address,
// as a port the BIOS found no UART for.
//
// The ports themselves are the hosts' shared SerialPorts; this is their line
// driver. A device without modem lines (a pseudo-terminal) counts as
// having all of them up.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "platform/serial_ports.h"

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

// The host's driver of COM1 or COM2.
std::unique_ptr<SerialLine> make_posix_serial_line();

}  // namespace tandifex
