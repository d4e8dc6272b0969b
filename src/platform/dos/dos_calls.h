// What the compiled code and the assembler (startup.S, uart_irq.S) share:
// the register block of an interrupt call, the assembler's entry points and
// the variables both sides reach, and the one INT 21h call of the C++ side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandifex::dos {

// What an interrupt is called with and answers. startup.S loads and stores
// the words up to `flags` at these offsets: ax 0, bx 2, cx 4, dx 6, si 8,
// di 10, ds 12, es 14, flags 16; what follows is the C++ side's alone.
struct DosRegisters {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t di = 0;
  uint16_t ds = 0;
  uint16_t es = 0;
  uint16_t flags = 0;
  // Which of DS and ES the call sets itself (set_ds, set_es), to any
  // segment, 0 among them; dos_call gives the others the data segment.
  uint8_t own_segments = 0;

  static constexpr uint8_t OWN_DS = 1;
  static constexpr uint8_t OWN_ES = 2;

  void set_ds(uint16_t segment) {
    ds = segment;
    own_segments |= OWN_DS;
  }
  void set_es(uint16_t segment) {
    es = segment;
    own_segments |= OWN_ES;
  }
  bool carry() const { return (flags & 1) != 0; }
};

static_assert(offsetof(DosRegisters, ds) == 12 && offsetof(DosRegisters, es) == 14 &&
                  offsetof(DosRegisters, flags) == 16,
              "startup.S loads and stores DosRegisters at these offsets");

}  // namespace tandifex::dos

extern "C" {

// ---- startup.S ----------------------------------------------------------
// Loads AX to ES from *registers, calls the interrupt, stores them back
// with FLAGS.
void dos_int21(tandifex::dos::DosRegisters* registers);
void bios_int10(tandifex::dos::DosRegisters* registers);
// INT 21h 3Fh or 40h on the data segment's bytes, in registers: AH the
// function and the high word the handle, the count, the offset. Answers AX,
// and DOS_TRANSFER_CARRY where the carry came back set.
[[gnu::regparm(3)]] uint32_t dos_transfer(uint32_t function_and_handle, uint32_t count,
                                          uint32_t offset);
// INT 21h 35h and 25h in registers, a vector as segment << 16 | offset: the
// start and the end make 28 of them.
[[gnu::regparm(3)]] uint32_t dos_get_vector(uint32_t number);
[[gnu::regparm(3)]] void dos_set_vector(uint32_t number, uint32_t address);
// Far memory; each argument takes a 32-bit stack slot, of which the
// assembler reads the low word (or the whole dword value).
uint16_t far_read_word(uint32_t segment, uint32_t offset);
uint32_t far_read_dword(uint32_t segment, uint32_t offset);
void far_write_word(uint32_t segment, uint32_t offset, uint32_t value);
void far_write_dword(uint32_t segment, uint32_t offset, uint32_t value);
// Called once the segments, the bss and the static constructors are in
// place; the tool's entry (stripper/dos_main.cc), or a test program's.
[[noreturn]] void dos_main();
// Called from the divide and overflow handlers with the fault's vector.
[[noreturn]] void dos_processor_fault(uint32_t vector);

// Set by the start-up: the program segment prefix, and the end of the data
// segment (the stack's top) as an offset, 10000h for a whole segment.
extern uint16_t dos_prefix_segment;
extern uint32_t dos_data_top;

// Left by the INT 24h handler for the call it interrupted.
extern volatile uint8_t dos_critical_pending;
extern volatile uint8_t dos_critical_origin;       // AH: bit 7 set for a failure not a disk's
extern volatile uint16_t dos_critical_code;        // DI: the error in the low byte
extern volatile uint16_t dos_critical_attributes;  // the device header's attribute word

// ---- uart_irq.S ---------------------------------------------------------
// The serial port's receive interrupt, and the port and ring it fills.
void uart_receive_interrupt();
extern volatile uint16_t uart_base;
extern volatile uint16_t uart_ring_segment;
extern volatile uint16_t uart_ring_size;
extern volatile uint16_t uart_ring_head;
extern volatile uint16_t uart_ring_tail;
extern volatile uint16_t uart_ring_count;
extern volatile uint8_t uart_ring_overrun;

}  // extern "C"

namespace tandifex::dos {

inline constexpr uint32_t DOS_TRANSFER_CARRY = 0x10000;

// INT 21h, with DS and ES the data segment but where the call set its own;
// the answer in `registers`. Serves every DOS call but the reads and writes
// (dos_transfer).
void dos_call_in_place(DosRegisters& registers);

// The same, as a value. Always inlined, so that the registers stay in the
// caller's frame: passed and answered by value, the block is copied in and
// out at every call, which costs more code than the call itself.
[[gnu::always_inline]] inline DosRegisters dos_call(DosRegisters registers) {
  dos_call_in_place(registers);
  return registers;
}

}  // namespace tandifex::dos
