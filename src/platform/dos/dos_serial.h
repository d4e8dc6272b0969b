// COM1 and COM2 on the 8250/16550 UART: the port programmed from the BIOS
// data area's address, a receive ring filled by the port's interrupt
// (uart_irq.S) in the DOS memory block the caller got, the modem lines
// waited for by the BIOS timer tick, and the vector, the interrupt mask and
// the UART's interrupt enable put back when the port is let go, on every
// way out. One port is open at a time: the tool reads one source.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tandifex::dos {

DosResult<uint16_t> uart_open(uint8_t port, const SerialSettings& settings,
                              uint16_t buffer_segment);
DosResult<uint16_t> uart_received(uint16_t port_handle);
// Polls the ring until the receive interrupt has put a byte there, the
// BIOS's Ctrl-Break flag is set (STOPPED), or DSR or DCD, where its time-out
// is not 0, stays down that long (TIMEOUT).
DosResult<uint16_t> uart_wait(uint16_t port_handle);
DosResult<uint8_t> uart_read_byte(uint16_t port_handle);
DosStatus uart_send_byte(uint16_t port_handle, uint8_t byte);
DosStatus uart_close(uint16_t port_handle);
// For an end that closes no channel: the port's interrupt is given back.
void uart_release();

}  // namespace tandifex::dos
