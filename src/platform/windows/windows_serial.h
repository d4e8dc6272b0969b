// The serial ports on Windows: COM1 and COM2 are \\.\COM1 and \\.\COM2,
// programmed through a DCB. A port that does not open has no port address,
// as a port the BIOS found no UART for.
//
// The ports themselves are the hosts' shared SerialPorts; this is their line
// driver. A driver that answers no modem-line query counts as having every
// line up.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "platform/serial_ports.h"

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

// The console control handler that a wait for received bytes puts in for
// its duration: Ctrl-C and Ctrl-Break mark the wait stopped and are taken
// (TRUE); every other event goes on to the next handler (FALSE).
BOOL WINAPI windows_serial_stop_handler(DWORD event);
// Whether the handler has marked a stop since the last call; clears it.
bool windows_serial_take_stop();

// The Windows driver of COM1 or COM2.
std::unique_ptr<SerialLine> make_windows_serial_line();

}  // namespace tandifex
