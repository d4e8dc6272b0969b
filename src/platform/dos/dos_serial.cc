#include "platform/dos/dos_serial.h"

#include "platform/dos/dos_calls.h"

// Shared with the receive interrupt (dos_calls.h).
extern "C" {
volatile uint16_t uart_base;
volatile uint16_t uart_ring_segment;
volatile uint16_t uart_ring_size;
volatile uint16_t uart_ring_head;
volatile uint16_t uart_ring_tail;
volatile uint16_t uart_ring_count;
volatile uint8_t uart_ring_overrun;
}

namespace tandifex::dos {

namespace {

// The UART's registers from its base address.
constexpr uint16_t DATA = 0;         // receive and send; divisor low with DLAB
constexpr uint16_t INTERRUPTS = 1;   // interrupt enable; divisor high with DLAB
constexpr uint16_t LINE_CONTROL = 3;
constexpr uint16_t MODEM_CONTROL = 4;
constexpr uint16_t LINE_STATUS = 5;
constexpr uint16_t MODEM_STATUS = 6;
constexpr uint8_t DLAB = 0x80;
constexpr uint8_t DTR = 0x01, RTS = 0x02, OUT2 = 0x08;
constexpr uint8_t CTS = 0x10, DSR = 0x20, DCD = 0x80;
constexpr uint8_t SEND_EMPTY = 0x20;
constexpr uint8_t RECEIVED = 0x01;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint32_t UART_CLOCK = 115200;
constexpr uint16_t TICK_MS = 55;     // the BIOS timer: 18.2 ticks a second
constexpr uint16_t OPEN_HANDLE = 1;
// The BIOS keyboard handler sets bit 7 of this byte at Ctrl-Break. DOS
// leaves it alone, and with break checking off nothing else acts on it.
constexpr uint16_t BREAK_FLAG = 0x71;
constexpr uint8_t BREAK_SEEN = 0x80;

struct OpenPort {
  bool open = false;
  uint8_t vector = 0;
  uint8_t irq_bit = 0;
  uint32_t saved_vector = 0;
  uint8_t saved_interrupts = 0;
  uint8_t saved_modem_control = 0;
  bool was_masked = false;
  uint16_t cts_timeout = 0;
  uint16_t dsr_timeout = 0;
  uint16_t dcd_timeout = 0;
} port_state;

uint8_t in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void out(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void interrupts_off() { asm volatile("cli" ::: "memory"); }
void interrupts_on() { asm volatile("sti" ::: "memory"); }

uint16_t ticks_now() { return far_read_word(BIOS_DATA_SEGMENT, 0x6C); }

// The word at 0040:0071 is the break flag and the first byte of the reset
// flag at 0040:0072; only bit 7 of the break flag is changed, with the
// interrupts off from the read to the write so that the keyboard's handler
// cannot set it in between and be lost.
bool take_break() {
  interrupts_off();
  const uint16_t word = far_read_word(BIOS_DATA_SEGMENT, BREAK_FLAG);
  const bool seen = (word & BREAK_SEEN) != 0;
  if (seen) far_write_word(BIOS_DATA_SEGMENT, BREAK_FLAG, static_cast<uint16_t>(word ^ BREAK_SEEN));
  interrupts_on();
  return seen;
}

uint16_t ticks_for(uint16_t milliseconds) {
  return static_cast<uint16_t>((uint32_t{milliseconds} + TICK_MS - 1) / TICK_MS);
}

uint8_t line_control_for(const SerialSettings& s) {
  uint8_t value = static_cast<uint8_t>(s.data_bits - 5);
  if (s.stop_bits != StopBits::One) value |= 0x04;  // 1.5 with 5 data bits, else 2
  switch (s.parity) {
    case Parity::None: break;
    case Parity::Odd: value |= 0x08; break;
    case Parity::Even: value |= 0x18; break;
    case Parity::Mark: value |= 0x28; break;
    case Parity::Space: value |= 0x38; break;
  }
  return value;
}

// Waits until the modem status shows `line`, at most `ticks` ticks and no
// later than `deadline` ticks after `start`.
bool wait_for_line(uint16_t base, uint8_t line, uint16_t ticks, uint16_t start,
                   uint16_t deadline) {
  const uint16_t began = ticks_now();
  for (;;) {
    if ((in(static_cast<uint16_t>(base + MODEM_STATUS)) & line) != 0) return true;
    const uint16_t now = ticks_now();
    if (static_cast<uint16_t>(now - began) >= ticks) return false;
    if (static_cast<uint16_t>(now - start) >= deadline) return false;
  }
}

void give_back() {
  if (!port_state.open) return;
  const uint16_t base = uart_base;
  out(static_cast<uint16_t>(base + INTERRUPTS), port_state.saved_interrupts);
  const uint8_t modem = in(static_cast<uint16_t>(base + MODEM_CONTROL));
  out(static_cast<uint16_t>(base + MODEM_CONTROL),
      static_cast<uint8_t>((modem & ~OUT2) | (port_state.saved_modem_control & OUT2)));
  interrupts_off();
  uint8_t mask = in(PIC_MASK);
  mask = port_state.was_masked ? static_cast<uint8_t>(mask | port_state.irq_bit)
                               : static_cast<uint8_t>(mask & ~port_state.irq_bit);
  out(PIC_MASK, mask);
  DosRegisters set{.ax = static_cast<uint16_t>(0x2500 | port_state.vector),
                   .dx = static_cast<uint16_t>(port_state.saved_vector & 0xFFFF)};
  set.set_ds(static_cast<uint16_t>(port_state.saved_vector >> 16));
  (void)dos_call(set);
  interrupts_on();
  port_state.open = false;
}

}  // namespace

DosResult<uint16_t> uart_open(uint8_t port, const SerialSettings& settings,
                              uint16_t buffer_segment) {
  if (port_state.open || settings.speed == 0) return DosFault::refused(serial_fault::LINE_FAILURE);
  const uint16_t base = far_read_word(BIOS_DATA_SEGMENT, static_cast<uint16_t>((port - 1) * 2));
  if (base == 0) return DosFault::refused(serial_fault::LINE_FAILURE);

  // The line: divisor, then data bits, parity and stop bits, read back to
  // see that a UART answers there.
  const auto divisor = static_cast<uint16_t>(UART_CLOCK / settings.speed);
  const uint8_t line = line_control_for(settings);
  out(static_cast<uint16_t>(base + LINE_CONTROL), DLAB);
  out(static_cast<uint16_t>(base + DATA), static_cast<uint8_t>(divisor & 0xFF));
  out(static_cast<uint16_t>(base + INTERRUPTS), static_cast<uint8_t>(divisor >> 8));
  out(static_cast<uint16_t>(base + LINE_CONTROL), line);
  if (in(static_cast<uint16_t>(base + LINE_CONTROL)) != line) {
    return DosFault::refused(serial_fault::LINE_FAILURE);
  }

  // The ring, then the interrupt: COM1 on IRQ 4, COM2 on IRQ 3, as a PC wires them.
  uart_base = base;
  uart_ring_segment = buffer_segment;
  uart_ring_size = settings.receive_buffer == 0 ? 1 : settings.receive_buffer;
  uart_ring_head = 0;
  uart_ring_tail = 0;
  uart_ring_count = 0;
  uart_ring_overrun = 0;
  const uint8_t irq = port == 1 ? 4 : 3;
  port_state.vector = static_cast<uint8_t>(8 + irq);
  port_state.irq_bit = static_cast<uint8_t>(1 << irq);
  port_state.cts_timeout = settings.cts_timeout;
  port_state.dsr_timeout = settings.dsr_timeout;
  port_state.dcd_timeout = settings.dcd_timeout;
  // A Ctrl-Break from before the port opened stops no wait of this port.
  (void)take_break();
  const DosRegisters old = dos_call({.ax = static_cast<uint16_t>(0x3500 | port_state.vector)});
  port_state.saved_vector = (static_cast<uint32_t>(old.es) << 16) | old.bx;
  port_state.saved_interrupts = in(static_cast<uint16_t>(base + INTERRUPTS));
  port_state.saved_modem_control = in(static_cast<uint16_t>(base + MODEM_CONTROL));
  interrupts_off();
  DosRegisters set{.ax = static_cast<uint16_t>(0x2500 | port_state.vector),
                   .dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&uart_receive_interrupt))};
  set.set_ds(dos_prefix_segment);
  (void)dos_call(set);
  port_state.was_masked = (in(PIC_MASK) & port_state.irq_bit) != 0;
  port_state.open = true;
  (void)in(static_cast<uint16_t>(base + LINE_STATUS));
  (void)in(static_cast<uint16_t>(base + MODEM_STATUS));
  out(static_cast<uint16_t>(base + INTERRUPTS), 0x01);  // received data only
  out(static_cast<uint16_t>(base + MODEM_CONTROL),
      static_cast<uint8_t>(DTR | OUT2 | (settings.rts_off ? 0 : RTS)));
  out(PIC_MASK, static_cast<uint8_t>(in(PIC_MASK) & ~port_state.irq_bit));
  interrupts_on();
  // The modem lines, each at most its time-out, all at most the opening's.
  const uint16_t start = ticks_now();
  const uint16_t deadline = ticks_for(settings.open_timeout);
  const struct {
    uint8_t line;
    uint16_t timeout;
  } waits[] = {{CTS, settings.cts_timeout}, {DSR, settings.dsr_timeout},
               {DCD, settings.dcd_timeout}};
  for (const auto& wait : waits) {
    if (wait.timeout == 0) continue;
    if (!wait_for_line(base, wait.line, ticks_for(wait.timeout), start, deadline)) {
      give_back();
      return DosFault::refused(serial_fault::TIMEOUT);
    }
  }
  return OPEN_HANDLE;
}

DosResult<uint16_t> uart_received(uint16_t) {
  if (uart_ring_overrun != 0) return DosFault::refused(serial_fault::OVERRUN);
  return uart_ring_count;
}

// A modem line's time-out counts the ticks that pass while it is down, each
// change of the tick word one tick, so that the count is right across the
// low word's wrap and the BIOS's reset of the count at midnight. Each wait
// counts afresh: a byte that arrives ends it, and the line is looked at again
// only when the ring is empty.
DosResult<uint16_t> uart_wait(uint16_t) {
  const uint16_t base = uart_base;
  struct Watch {
    uint8_t line;
    uint16_t ticks;
    uint16_t down_for;
  } watches[] = {{DSR, ticks_for(port_state.dsr_timeout), 0},
                 {DCD, ticks_for(port_state.dcd_timeout), 0}};
  uint16_t last_tick = ticks_now();
  for (;;) {
    if (uart_ring_overrun != 0) return DosFault::refused(serial_fault::OVERRUN);
    if (uart_ring_count != 0) return uart_ring_count;
    if (take_break()) return DosFault::refused(serial_fault::STOPPED);
    const uint8_t status = in(static_cast<uint16_t>(base + MODEM_STATUS));
    const uint16_t now = ticks_now();
    const bool ticked = now != last_tick;
    last_tick = now;
    for (Watch& watch : watches) {
      if (watch.ticks == 0) continue;
      if ((status & watch.line) != 0) {
        watch.down_for = 0;
      } else if (ticked && ++watch.down_for >= watch.ticks) {
        return DosFault::refused(serial_fault::TIMEOUT);
      }
    }
  }
}

DosResult<uint8_t> uart_read_byte(uint16_t) {
  interrupts_off();
  const uint16_t head = uart_ring_head;
  const auto byte = static_cast<uint8_t>(far_read_word(uart_ring_segment, head) & 0xFF);
  uart_ring_head = static_cast<uint16_t>(head + 1 == uart_ring_size ? 0 : head + 1);
  uart_ring_count = static_cast<uint16_t>(uart_ring_count - 1);
  interrupts_on();
  return byte;
}

DosStatus uart_send_byte(uint16_t, uint8_t byte) {
  const uint16_t base = uart_base;
  const uint16_t limit = ticks_for(port_state.cts_timeout == 0 ? 1000 : port_state.cts_timeout);
  const uint16_t began = ticks_now();
  while ((in(static_cast<uint16_t>(base + LINE_STATUS)) & SEND_EMPTY) == 0) {
    if (static_cast<uint16_t>(ticks_now() - began) >= limit) {
      return DosFault::refused(serial_fault::TIMEOUT);
    }
  }
  out(static_cast<uint16_t>(base + DATA), byte);
  return Done{};
}

DosStatus uart_close(uint16_t) {
  give_back();
  return Done{};
}

void uart_release() { give_back(); }

}  // namespace tandifex::dos
