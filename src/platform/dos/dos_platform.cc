#include "platform/dos/dos_platform.h"

#include "platform/dos/dos_runtime.h"
#include "platform/dos/dos_serial.h"

// The start-up's and the INT 24h handler's variables (dos_calls.h).
extern "C" {
uint16_t dos_prefix_segment;
uint32_t dos_data_top;
volatile uint8_t dos_critical_pending;
volatile uint8_t dos_critical_origin;
volatile uint16_t dos_critical_code;
volatile uint16_t dos_critical_attributes;
}

namespace tandifex::dos {

namespace {

DosPlatform* running = nullptr;

constexpr uint16_t BIOS_ROWS_LESS_ONE = 0x0084;
constexpr uint16_t BIOS_VIDEO_MODE = 0x0049;
constexpr uint16_t BIOS_COLUMNS = 0x004A;
constexpr uint16_t BIOS_PAGE_OFFSET = 0x004E;
constexpr uint16_t MAX_DOS_NAME = 128;

uint16_t current_data_segment() {
  uint16_t segment;
  asm volatile("movw %%ds, %0" : "=r"(segment));
  return segment;
}

uint8_t far_read_byte(uint16_t segment, uint16_t offset) {
  return static_cast<uint8_t>(far_read_word(segment, offset) & 0xFF);
}

uint16_t offset_of(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// A DOS name as DOS wants it: the bytes, then a zero.
struct AsciizName {
  char bytes[MAX_DOS_NAME + 1];
  explicit AsciizName(std::string_view name) {
    const std::size_t length = name.size() < MAX_DOS_NAME ? name.size() : MAX_DOS_NAME;
    for (std::size_t i = 0; i < length; ++i) bytes[i] = name[i];
    bytes[length] = '\0';
  }
};

}  // namespace

DosPlatform::DosPlatform() : data_segment_(current_data_segment()) {
  running = this;
  const DosRegisters answer = dos_call({.ax = 0x3000});
  version_ = {static_cast<uint8_t>(answer.ax & 0xFF), static_cast<uint8_t>(answer.ax >> 8)};
}

// The compiled code runs with DS = ES = the data segment throughout.
void dos_call_in_place(DosRegisters& registers) {
  const uint16_t data = current_data_segment();
  if ((registers.own_segments & DosRegisters::OWN_DS) == 0) registers.ds = data;
  if ((registers.own_segments & DosRegisters::OWN_ES) == 0) registers.es = data;
  dos_int21(&registers);
}

DosFault DosPlatform::critical_fault() {
  dos_critical_pending = 0;
  // A failure outside a disk is a character device's only when the
  // device's header says it is one; otherwise it struck a disk's FAT.
  const bool on_character_device =
      (dos_critical_origin & 0x80) != 0 && (dos_critical_attributes & 0x8000) != 0;
  uint16_t extended = 0;
  if (version_.major >= 3) {
    const uint16_t code = extended_error();
    if (code == dos_error::SHARING_VIOLATION || code == dos_error::LOCK_VIOLATION) {
      extended = code;
    }
  }
  return DosFault::critical(static_cast<uint16_t>(dos_critical_code & 0xFF), on_character_device,
                            extended);
}

DosResult<DosRegisters> DosPlatform::file_call(DosRegisters registers) {
  dos_critical_pending = 0;
  const DosRegisters answer = dos_call(registers);
  if (dos_critical_pending != 0) return critical_fault();
  if (answer.carry()) return DosFault::refused(answer.ax);
  return answer;
}

DosResult<uint16_t> DosPlatform::transfer_fault() { return critical_fault(); }

// Inlined in read_handle and write_handle, with the critical error out of
// line: the call of every 512 bytes then keeps no stack frame of its own.
[[gnu::always_inline]] inline DosResult<uint16_t> DosPlatform::transfer_call(uint8_t function,
                                                                             uint16_t handle,
                                                                             uint16_t count,
                                                                             uint16_t offset) {
  dos_critical_pending = 0;
  const uint32_t answer = dos_transfer((static_cast<uint32_t>(handle) << 16) |
                                           (static_cast<uint32_t>(function) << 8),
                                       count, offset);
  if (dos_critical_pending != 0) [[unlikely]] return transfer_fault();
  const auto ax = static_cast<uint16_t>(answer);
  if ((answer & DOS_TRANSFER_CARRY) != 0) return DosFault::refused(ax);
  return ax;
}

std::string DosPlatform::command_tail() {
  const uint8_t length = far_read_byte(dos_prefix_segment, 0x80);
  // Four bytes a far read and the string made once, not a far read and a push_back a byte.
  const uint16_t count = length < 127 ? static_cast<uint16_t>(length + 1) : 127;
  char bytes[128];
  for (uint16_t at = 0; at < count; at = static_cast<uint16_t>(at + 4)) {
    const uint32_t word = far_read_dword(dos_prefix_segment, static_cast<uint16_t>(0x81 + at));
    __builtin_memcpy(bytes + at, &word, 4);
  }
  uint16_t kept = 0;
  while (kept < count && bytes[kept] != '\r') ++kept;
  if (kept < count) ++kept;  // the CR with it
  return std::string(bytes, kept);
}

// ---- Version, memory, program end ----------------------------------------

DosVersion DosPlatform::dos_version() { return version_; }

uint16_t DosPlatform::resize_program_memory(uint16_t paragraphs) {
  // 4Ah counts from the program segment prefix: the code comes first.
  const auto code = static_cast<uint16_t>(data_segment_ - dos_prefix_segment);
  DosRegisters asked{.ax = 0x4A00, .bx = static_cast<uint16_t>(code + paragraphs)};
  asked.set_es(dos_prefix_segment);
  DosRegisters answer = dos_call(asked);
  if (!answer.carry()) return paragraphs;
  // Refused: BX is the most there is. Take that.
  const uint16_t most = answer.bx;
  asked.bx = most;
  answer = dos_call(asked);
  return most > code ? static_cast<uint16_t>(most - code) : 0;
}

std::byte* DosPlatform::allocate(std::size_t bytes) {
  return static_cast<std::byte*>(heap_allocate(bytes, true));
}

void DosPlatform::release(std::byte* memory) { heap_release(memory); }

DosResult<uint16_t> DosPlatform::allocate_block(uint16_t paragraphs) {
  const DosRegisters answer = dos_call({.ax = 0x4800, .bx = paragraphs});
  if (answer.carry()) return DosFault::refused(answer.ax);
  return answer.ax;
}

DosStatus DosPlatform::free_block(uint16_t segment) {
  DosRegisters asked{.ax = 0x4900};
  asked.set_es(segment);
  const DosRegisters answer = dos_call(asked);
  if (answer.carry()) return DosFault::refused(answer.ax);
  return Done{};
}

void DosPlatform::terminate(uint8_t exit_code) {
  (void)dos_call({.ax = static_cast<uint16_t>(0x4C00 | exit_code)});
  for (;;) {
  }
}

void DosPlatform::terminate_without_code() {
  // The code segment is the program segment prefix, as INT 20h wants.
  asm volatile("int $0x20");
  for (;;) {
  }
}

std::optional<uint16_t> DosPlatform::loaded_code_segment() { return dos_prefix_segment; }

std::size_t DosPlatform::stack_room() { return dos::stack_room(); }

// ---- Break checking, vectors, low memory ----------------------------------

bool DosPlatform::break_check() { return (dos_call({.ax = 0x3300}).dx & 0xFF) != 0; }

void DosPlatform::set_break_check(bool on) {
  if (!break_changed_) {
    saved_break_ = break_check();
    break_changed_ = true;
  }
  (void)dos_call({.ax = 0x3301, .dx = static_cast<uint16_t>(on ? 1 : 0)});
}

uint32_t DosPlatform::interrupt_vector(uint8_t number) { return dos_get_vector(number); }

void DosPlatform::set_interrupt_vector(uint8_t number, uint32_t address) {
  bool known = false;
  for (unsigned i = 0; i < saved_vector_count_; ++i) known |= saved_vectors_[i].number == number;
  if (!known && saved_vector_count_ < sizeof saved_vectors_ / sizeof saved_vectors_[0]) {
    saved_vectors_[saved_vector_count_++] = {number, interrupt_vector(number)};
  }
  dos_set_vector(number, address);
}

void DosPlatform::put_back_taken_over() {
  while (saved_vector_count_ > 0) {
    const SavedVector& saved = saved_vectors_[--saved_vector_count_];
    dos_set_vector(saved.number, saved.address);
  }
  if (break_changed_) {
    (void)dos_call({.ax = 0x3301, .dx = static_cast<uint16_t>(saved_break_ ? 1 : 0)});
  }
}

uint32_t DosPlatform::read_far_dword(uint16_t segment, uint16_t offset) {
  return far_read_dword(segment, offset);
}

void DosPlatform::write_far_dword(uint16_t segment, uint16_t offset, uint32_t value) {
  far_write_dword(segment, offset, value);
}

uint16_t DosPlatform::read_far_word(uint16_t segment, uint16_t offset) {
  return far_read_word(segment, offset);
}

void DosPlatform::mask_timer_interrupt(bool masked) {
  uint8_t mask;
  asm volatile("inb $0x21, %0" : "=a"(mask));
  mask = masked ? static_cast<uint8_t>(mask | 1) : static_cast<uint8_t>(mask & ~1);
  asm volatile("outb %0, $0x21" : : "a"(mask));
}

// ---- Console ------------------------------------------------------------

DosResult<uint16_t> DosPlatform::device_information(uint16_t handle) {
  const DosRegisters answer = dos_call({.ax = 0x4400, .bx = handle});
  if (answer.carry()) return DosFault::refused(answer.ax);
  return answer.dx;
}

DosStatus DosPlatform::set_device_information(uint16_t handle, uint16_t information) {
  // DX as given: DOS itself refuses a high byte (0Dh), which the channel
  // layer never sends.
  const DosRegisters answer = dos_call({.ax = 0x4401, .bx = handle, .dx = information});
  if (answer.carry()) return DosFault::refused(answer.ax);
  return Done{};
}

void DosPlatform::direct_console_output(uint8_t byte) {
  (void)dos_call({.ax = 0x0600, .dx = byte});
}

uint8_t DosPlatform::flush_and_read_key() {
  return static_cast<uint8_t>(dos_call({.ax = 0x0C07}).ax & 0xFF);
}

// ---- BIOS video and screen memory ---------------------------------------

namespace {
DosRegisters bios_video(DosRegisters registers) {
  bios_int10(&registers);
  return registers;
}
}  // namespace

VideoState DosPlatform::video_state() {
  const DosRegisters answer = bios_video({.ax = 0x0F00});
  const uint8_t rows_less_one = far_read_byte(BIOS_DATA_SEGMENT, BIOS_ROWS_LESS_ONE);
  // Adapters before the EGA leave the row count at 0: they have 25.
  const uint8_t rows = rows_less_one == 0 ? 25 : static_cast<uint8_t>(rows_less_one + 1);
  return {static_cast<uint8_t>(answer.ax & 0x7F), static_cast<uint8_t>(answer.ax >> 8), rows};
}

void DosPlatform::set_video_mode(uint8_t mode) { (void)bios_video({.ax = mode}); }

CursorState DosPlatform::cursor() {
  const DosRegisters answer = bios_video({.ax = 0x0300, .bx = 0});
  return {static_cast<uint8_t>(answer.dx >> 8), static_cast<uint8_t>(answer.dx & 0xFF), answer.cx};
}

void DosPlatform::set_cursor_position(uint8_t row, uint8_t column) {
  (void)bios_video({.ax = 0x0200, .bx = 0, .dx = static_cast<uint16_t>((row << 8) | column)});
}

void DosPlatform::set_cursor_shape(uint16_t shape) {
  (void)bios_video({.ax = 0x0100, .cx = shape});
}

void DosPlatform::write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                                    uint8_t attribute) {
  const uint16_t segment =
      far_read_byte(BIOS_DATA_SEGMENT, BIOS_VIDEO_MODE) == 7 ? 0xB000 : 0xB800;
  const uint16_t columns = far_read_word(BIOS_DATA_SEGMENT, BIOS_COLUMNS);
  const uint16_t page = far_read_word(BIOS_DATA_SEGMENT, BIOS_PAGE_OFFSET);
  const auto offset = static_cast<uint16_t>(page + (row * columns + column) * 2);
  far_write_word(segment, offset, static_cast<uint32_t>((attribute << 8) | character));
}

void DosPlatform::scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) {
  const uint16_t columns = far_read_word(BIOS_DATA_SEGMENT, BIOS_COLUMNS);
  (void)bios_video({.ax = 0x0601,
                    .bx = static_cast<uint16_t>(attribute << 8),
                    .cx = static_cast<uint16_t>(top << 8),
                    .dx = static_cast<uint16_t>((bottom << 8) | ((columns - 1) & 0xFF))});
}

// ---- Drives, directories and files -----------------------------------------

uint8_t DosPlatform::current_drive() {
  return static_cast<uint8_t>(dos_call({.ax = 0x1900}).ax & 0xFF);
}

DosResult<std::string> DosPlatform::current_directory(uint8_t drive_number) {
  char path[64];
  const DosRegisters answer =
      dos_call({.ax = 0x4700, .dx = drive_number, .si = offset_of(path)});
  if (answer.carry()) return DosFault::refused(answer.ax);
  std::string directory;
  for (char c : path) {
    if (c == '\0') break;
    directory.push_back(c);
  }
  return directory;
}

DosResult<uint16_t> DosPlatform::open_file(std::string_view name, uint8_t access) {
  const AsciizName asciiz(name);
  const DosResult<DosRegisters> answer =
      file_call({.ax = static_cast<uint16_t>(0x3D00 | access), .dx = offset_of(asciiz.bytes)});
  if (!answer.ok()) return answer.fault();
  return answer.value().ax;
}

DosResult<uint16_t> DosPlatform::create_file(std::string_view name, uint16_t attributes) {
  const AsciizName asciiz(name);
  const DosResult<DosRegisters> answer =
      file_call({.ax = 0x3C00, .cx = attributes, .dx = offset_of(asciiz.bytes)});
  if (!answer.ok()) return answer.fault();
  return answer.value().ax;
}

DosStatus DosPlatform::close_handle(uint16_t handle) {
  const DosResult<DosRegisters> answer = file_call({.ax = 0x3E00, .bx = handle});
  if (!answer.ok()) return answer.fault();
  return Done{};
}

DosResult<uint16_t> DosPlatform::read_handle(uint16_t handle, std::byte* into, uint16_t count) {
  return transfer_call(0x3F, handle, count, offset_of(into));
}

DosResult<uint16_t> DosPlatform::write_handle(uint16_t handle, const std::byte* from,
                                              uint16_t count) {
  return transfer_call(0x40, handle, count, offset_of(from));
}

uint16_t DosPlatform::extended_error() { return dos_call({.ax = 0x5900, .bx = 0}).ax; }

void DosPlatform::disk_reset() { (void)dos_call({.ax = 0x0D00}); }

// DOS names a file by one full name only: the names compare.
std::optional<FileIdentity> DosPlatform::file_identity(uint16_t) { return std::nullopt; }

// ---- Serial ports: the UART (dos_serial.cc) ---------------------------------

DosResult<uint16_t> DosPlatform::serial_open(uint8_t port, const SerialSettings& settings,
                                             uint16_t buffer_segment) {
  return uart_open(port, settings, buffer_segment);
}
DosResult<uint16_t> DosPlatform::serial_received(uint16_t port_handle) {
  return uart_received(port_handle);
}
DosResult<uint16_t> DosPlatform::serial_wait(uint16_t port_handle) {
  return uart_wait(port_handle);
}
DosResult<uint8_t> DosPlatform::serial_read_byte(uint16_t port_handle) {
  return uart_read_byte(port_handle);
}
DosStatus DosPlatform::serial_send_byte(uint16_t port_handle, uint8_t byte) {
  return uart_send_byte(port_handle, byte);
}
DosStatus DosPlatform::serial_close(uint16_t port_handle) { return uart_close(port_handle); }

// ---- Ends that the frame does not lead --------------------------------------

[[noreturn]] void end_as_internal_failure() {
  uart_release();
  if (running != nullptr) running->put_back_taken_over();
  (void)dos_call({.ax = 0x4CFF});
  for (;;) {
  }
}

}  // namespace tandifex::dos

// From the divide and overflow handlers of startup.S.
extern "C" [[noreturn]] void dos_processor_fault(uint32_t) {
  tandifex::dos::end_as_internal_failure();
}
