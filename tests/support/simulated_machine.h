// The machine every unit test runs the tool on: a DOS machine, answering as
// DOS answers, made of plain models that each keep one part of it (the DOS
// disks in dos_disk_model, the screen in screen_model, the keyboard in
// keyboard_model, the serial lines in serial_line_model, memory in
// memory_model), with DOS's handle table and the devices CON and NUL kept
// here.
//
// This class is the shell around them: every platform call is logged as a
// small CallRecord, so a test can check the calls the tool made (and the
// fault sweep can count them), and any call can be made to answer a fault
// instead of doing its work: by its place in the log (arm_fault), or by its
// place among the calls of one operation (arm_fault_on). A call that
// answers a fault changes nothing.
//
// Names are full DOS names in capitals, as the tool hands them to DOS after
// resolving them (C:\DIR\X.CFG); the disks find them byte for byte and
// resolve nothing themselves, so a name the tool resolved wrongly is simply
// not found. How a host's own spellings map to DOS names is the host's
// business and is tested on the host.
//
// Misuse that no DOS would survive either (releasing memory that was never
// allocated, writing a screen cell outside the screen, asking 59h under DOS 2)
// is reported as a test failure where it happens.
//
// Growing the machine: add the operation to `Operation` and a row to
// OPERATIONS in simulated_machine.cc (its name and whether it can answer a
// fault); the logging and fault arming then work for it unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "support/dos_disk_model.h"
#include "support/keyboard_model.h"
#include "support/memory_model.h"
#include "support/screen_model.h"
#include "support/serial_line_model.h"

namespace tandifex {

// Thrown by terminate() and terminate_without_code() once the end is recorded;
// the test driver (run_tandifex) catches it. Deliberately not a std::exception,
// so no catch-all for run-time errors in the tool can swallow it.
struct MachineHalted {
  uint8_t exit_code = 0;
  bool without_code = false;
};

// One value for each platform operation, in the order of platform.h.
enum class Operation : uint8_t {
  DosVersion,
  ResizeProgramMemory,
  Allocate,
  Release,
  AllocateBlock,
  FreeBlock,
  Terminate,
  TerminateWithoutCode,
  BreakCheck,
  SetBreakCheck,
  InterruptVector,
  SetInterruptVector,
  ReadFarDword,
  WriteFarDword,
  ReadFarWord,
  MaskTimerInterrupt,
  DeviceInformation,
  SetDeviceInformation,
  DirectConsoleOutput,
  FlushAndReadKey,
  VideoState,
  SetVideoMode,
  Cursor,
  SetCursorPosition,
  SetCursorShape,
  WriteScreenCell,
  ScrollUp,
  CurrentDrive,
  CurrentDirectory,
  OpenFile,
  CreateFile,
  CloseHandle,
  ReadHandle,
  WriteHandle,
  ExtendedError,
  DiskReset,
  FileIdentity,
  SerialOpen,
  SerialReceived,
  SerialWait,
  SerialReadByte,
  SerialSendByte,
  SerialClose,
};
inline constexpr std::size_t OPERATION_COUNT = static_cast<std::size_t>(Operation::SerialClose) + 1;

// The operation's name as in platform.h ("open_file").
std::string_view operation_name(Operation op);
// Whether the operation can answer a fault at all. Allocate can: its fault is
// the nullptr of no memory left. Operations without a result to carry a fault
// (dos_version, set_video_mode, ...) cannot; arms that hit them do not fire.
bool operation_answers_fault(Operation op);

// One platform call as the log keeps it.
struct CallRecord {
  Operation op = Operation::DosVersion;
  // The handle, where the operation has one; otherwise the interrupt number
  // (vectors), the drive number (current_directory), the segment (blocks,
  // far memory), the row and column (screen: row in the high byte), the
  // port or port handle (serial).
  uint16_t handle = 0;
  // The count asked (bytes, paragraphs); for other operations the word passed:
  // the access code, the attributes, the device information, the byte, the
  // offset (far memory), the video mode, the exit code, the cell (character
  // low, attribute high), the buffer segment (serial_open), the byte sent.
  uint16_t count = 0;
  // The answer: ok with its value (the count done, the handle, the segment,
  // the information word, 1 for a non-null allocation), or the fault.
  bool ok = true;
  uint32_t value = 0;
  DosFault fault{};
  // The fault came from an arm, not from the machine's own state.
  bool injected = false;
  // The full DOS name, for open_file and create_file.
  std::string name;
};

// What the tool takes over at start and must put back by its end.
struct TakenOverState {
  std::array<uint32_t, 256> vectors{};
  bool break_check = false;
  uint32_t low_memory_0512 = 0;  // the dword at 0000:0512
  uint16_t cursor_shape = 0;
  uint8_t video_mode = 0;
  bool timer_masked = false;
  bool operator==(const TakenOverState&) const = default;
};

// One write of an interrupt vector, with the timer mask as it stood.
struct VectorWrite {
  uint8_t number = 0;
  uint32_t address = 0;
  bool timer_masked = false;
};

enum class Persistence : uint8_t {
  Transient,   // fires once
  Persistent,  // fires on the hit call and on every later one it applies to
};

class SimulatedMachine final : public Platform {
 public:
  SimulatedMachine();
  ~SimulatedMachine() override;
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  // ---- Set-up and inspection: version, memory, end -----------------------

  // Default 5.0.
  void set_dos_version(uint8_t major, uint8_t minor);
  // What resize_program_memory can grant at most; default 0xA000 (640 KB).
  void set_available_paragraphs(uint16_t paragraphs);
  // Total bytes allocate() may have outstanding at once; default no limit.
  void set_memory_limit(std::size_t bytes) { memory_.set_limit(bytes); }
  std::size_t outstanding_allocations() const { return memory_.outstanding_allocations(); }
  std::size_t outstanding_bytes() const { return memory_.outstanding_bytes(); }
  // Paragraphs the DOS block allocator (48h) manages; default 0x4000.
  void set_block_paragraphs(uint16_t paragraphs) { memory_.set_block_paragraphs(paragraphs); }
  std::size_t outstanding_blocks() const { return memory_.outstanding_blocks(); }

  // What stack_room() answers; default no limit. A test lowers it inside a
  // run to stand for a failure that strikes deep in the stack.
  void set_stack_room(std::size_t bytes) { stack_room_ = bytes; }

  bool halted() const { return halted_; }
  uint8_t exit_code() const { return exit_code_; }
  bool halted_without_code() const { return halted_without_code_; }

  // ---- Vectors, low memory, break checking --------------------------------

  // The address every vector holds at start: segment F000h+n, offset 10h*n.
  static uint32_t initial_vector(uint8_t number) { return MemoryModel::initial_vector(number); }
  void set_break_check_setting(bool on) { break_check_ = on; }
  bool break_check_setting() const { return break_check_; }
  bool timer_masked() const { return timer_masked_; }
  // The BIOS data area's port address of COM1 to COM4 (0040:0000 onwards);
  // COM1 03F8h and COM2 02F8h by default.
  void set_serial_port_address(unsigned port, uint16_t address);
  // Far memory without logging a call.
  uint8_t peek(uint32_t linear) const { return memory_.peek(linear); }
  void poke(uint32_t linear, uint8_t value) { memory_.poke(linear, value); }
  const std::vector<VectorWrite>& vector_writes() const { return vector_writes_; }
  // Whether every write to 08h, 09h, 1Ch, EFh and F0h came while the timer
  // interrupt was masked.
  bool timer_vectors_written_only_while_masked() const;
  TakenOverState taken_over_state() const;

  // ---- Console and keyboard ----------------------------------------------

  // Handles 0 and 1 are the console (81h, 82h) by default; redirected, they
  // answer what DOS answers for a file on C: that has not been written (42h).
  void set_standard_input_console(bool console);
  void set_standard_output_console(bool console);
  // Any other information word for handles 0 to 4, e.g. 84h for NUL.
  void set_standard_handle_information(uint16_t handle, uint16_t information);
  // A handle counts as the console when it is a character device with a
  // console bit; console output then goes to the screen.
  bool standard_output_is_console() const;
  // What handle 0 and CON deliver to 3Fh.
  void set_standard_input_bytes(std::string bytes);
  // Bytes that went to standard output while it was redirected (40h on
  // handle 1 or on CON, and 06h).
  const std::string& standard_output() const { return standard_output_; }
  // Every byte of 06h, in order, whichever way it went.
  const std::string& console_bytes() const { return console_bytes_; }
  // Keys typed before the wait (0Ch throws them away) and keys that come
  // during it.
  void type_ahead(std::string_view keys) { keyboard_.type_ahead(keys); }
  void keys_at_wait(std::string_view keys) { keyboard_.keys_at_wait(keys); }
  std::size_t key_waits() const { return keyboard_.key_waits(); }
  std::size_t keys_discarded() const { return keyboard_.keys_discarded(); }

  // ---- Screen ------------------------------------------------------------

  // A new screen: mode, columns, rows, blank cells in 07h, cursor at 0,0.
  void set_screen(uint8_t mode, uint8_t columns, uint8_t rows);
  void fill_screen(uint8_t character, uint8_t attribute);
  void set_cell(uint8_t row, uint8_t column, ScreenCell cell) { screen_.set_cell(row, column, cell); }
  ScreenCell cell(uint8_t row, uint8_t column) const { return screen_.cell(row, column); }
  std::string row_text(uint8_t row) const { return screen_.row_text(row); }
  CursorState cursor_state() const { return screen_.cursor(); }
  void place_cursor(uint8_t row, uint8_t column) {
    screen_.cursor().row = row;
    screen_.cursor().column = column;
  }
  std::size_t mode_switches() const { return screen_.mode_switches(); }

  // ---- Drives and files --------------------------------------------------

  // The DOS disks (see dos_disk_model.h for each service).
  using OtherHolder = DosDiskModel::OtherHolder;
  void add_drive(char letter) { disk_.add_drive(letter); }
  void set_current_drive(char letter) { disk_.set_current_drive(letter); }
  void set_current_directory(char letter, std::string_view directory) {
    disk_.set_current_directory(letter, directory);
  }
  void make_directory(std::string_view name) { disk_.make_directory(name); }
  void set_directory_full(std::string_view directory) { disk_.set_directory_full(directory); }
  void put_file(std::string_view name, std::string_view bytes) { disk_.put_file(name, bytes); }
  std::optional<std::string> file_bytes(std::string_view name) const {
    return disk_.file_bytes(name);
  }
  bool file_exists(std::string_view name) const { return disk_.file_exists(name); }
  void set_read_only(std::string_view name, bool read_only = true) {
    disk_.set_read_only(name, read_only);
  }
  void link(std::string_view existing, std::string_view new_name) {
    disk_.link(existing, new_name);
  }
  void lock_file(std::string_view name, uint16_t extended_error) {
    disk_.lock_file(name, extended_error);
  }
  void hold_by_other_process(std::string_view name, OtherHolder holder) {
    disk_.hold_by_other_process(name, holder);
  }
  // Standard input (and CON read) is this file: its bytes and its identity.
  void set_standard_input_file(std::string_view name);
  // Bytes all files of the drive may hold together; a write beyond it takes
  // what fits and answers the short count.
  void set_disk_capacity(char letter, std::size_t bytes) { disk_.set_disk_capacity(letter, bytes); }
  // Handles open at once, 0 to 4 included; default 20.
  void set_handle_limit(uint16_t limit);
  // Handles 5 and above that are open now.
  std::set<uint16_t> open_handles() const;
  std::size_t disk_resets() const { return disk_resets_; }

  // ---- Serial ports ------------------------------------------------------
  // Ports 1 and 2 have all modem lines up and nothing received at first.
  // Each line has a clock of polls (serial_line_model.h): one tick passes at
  // each serial_received and at each turn of a serial_wait, so a test says
  // when bytes arrive without sleeping. Bytes that reach the line wait
  // there, opened or not, and go into the receive buffer as far as it has
  // room whenever the tool looks. Line failures come from arms on the
  // serial operations (serial_fault codes).

  void serial_line_receives(unsigned port, std::string_view bytes);
  // `bytes` arrive at the line's tick `tick`.
  void serial_line_receives_at(unsigned port, uint64_t tick, std::string_view bytes);
  // `bytes` in pieces of `piece` bytes, the first at tick `first`, the
  // next each `every` ticks later.
  void serial_line_receives_in_pieces(unsigned port, std::string_view bytes, uint64_t first,
                                      std::size_t piece, uint64_t every);
  void set_modem_lines(unsigned port, bool cts, bool dsr, bool dcd);
  void set_modem_lines_at(unsigned port, uint64_t tick, bool cts, bool dsr, bool dcd);
  // The user stops the wait going on at `tick`, or the next one after it.
  void serial_user_stops_at(unsigned port, uint64_t tick);
  // The line's model, for its clock and what its waits met.
  const SerialLineModel& serial_line_model(unsigned port) const;
  // The settings the port was last asked to open with, even when it failed.
  std::optional<SerialSettings> serial_settings(unsigned port) const;
  bool serial_port_open(unsigned port) const;
  // Every byte sent on the port.
  const std::string& serial_sent(unsigned port) const;

  // ---- Call log and faults -----------------------------------------------

  const std::vector<CallRecord>& calls() const { return calls_; }
  std::size_t call_count() const { return calls_.size(); }
  std::vector<CallRecord> calls_of(Operation op) const;
  std::size_t count_of(Operation op) const { return op_counts_[static_cast<std::size_t>(op)]; }

  // The call_number-th platform call (from 1, counting every call in the
  // log) answers `fault`. A Refused fault sets the extended error to
  // `extended_error`, or to its own code when that is 0; a Critical fault
  // to `extended_error`, or its own extended, or 13h plus its code as DOS
  // maps INT 24h codes.
  void arm_fault(std::size_t call_number, DosFault fault, uint16_t extended_error = 0,
                 Persistence persistence = Persistence::Transient);
  // The same for the nth call of one operation.
  void arm_fault_on(Operation op, std::size_t nth, DosFault fault, uint16_t extended_error = 0,
                    Persistence persistence = Persistence::Transient);
  // The nth write_handle call takes at most `bytes_taken` bytes.
  void arm_short_write(std::size_t nth_write_call, uint16_t bytes_taken,
                       Persistence persistence = Persistence::Transient);
  // The nth allocate call answers nullptr.
  void arm_allocation_failure(std::size_t nth_allocate_call,
                              Persistence persistence = Persistence::Transient);
  void disarm_all() { arms_.clear(); }
  std::size_t faults_fired() const { return faults_fired_; }

  // ---- Platform ----------------------------------------------------------

  DosVersion dos_version() override;
  uint16_t resize_program_memory(uint16_t paragraphs) override;
  std::byte* allocate(std::size_t bytes) override;
  void release(std::byte* memory) override;
  DosResult<uint16_t> allocate_block(uint16_t paragraphs) override;
  DosStatus free_block(uint16_t segment) override;
  [[noreturn]] void terminate(uint8_t exit_code) override;
  [[noreturn]] void terminate_without_code() override;
  std::size_t stack_room() override { return stack_room_; }

  bool break_check() override;
  void set_break_check(bool on) override;
  uint32_t interrupt_vector(uint8_t number) override;
  void set_interrupt_vector(uint8_t number, uint32_t address) override;
  uint32_t read_far_dword(uint16_t segment, uint16_t offset) override;
  void write_far_dword(uint16_t segment, uint16_t offset, uint32_t value) override;
  uint16_t read_far_word(uint16_t segment, uint16_t offset) override;
  void mask_timer_interrupt(bool masked) override;

  DosResult<uint16_t> device_information(uint16_t handle) override;
  DosStatus set_device_information(uint16_t handle, uint16_t information) override;
  void direct_console_output(uint8_t byte) override;
  uint8_t flush_and_read_key() override;

  tandifex::VideoState video_state() override;
  void set_video_mode(uint8_t mode) override;
  CursorState cursor() override;
  void set_cursor_position(uint8_t row, uint8_t column) override;
  void set_cursor_shape(uint16_t shape) override;
  void write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                         uint8_t attribute) override;
  void scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) override;

  uint8_t current_drive() override;
  DosResult<std::string> current_directory(uint8_t drive_number) override;
  DosResult<uint16_t> open_file(std::string_view name, uint8_t access) override;
  DosResult<uint16_t> create_file(std::string_view name, uint16_t attributes) override;
  DosStatus close_handle(uint16_t handle) override;
  DosResult<uint16_t> read_handle(uint16_t handle, std::byte* into, uint16_t count) override;
  DosResult<uint16_t> write_handle(uint16_t handle, const std::byte* from,
                                   uint16_t count) override;
  uint16_t extended_error() override;
  void disk_reset() override;
  std::optional<tandifex::FileIdentity> file_identity(uint16_t handle) override;

  DosResult<uint16_t> serial_open(uint8_t port, const SerialSettings& settings,
                                  uint16_t buffer_segment) override;
  DosResult<uint16_t> serial_received(uint16_t port_handle) override;
  DosResult<uint16_t> serial_wait(uint16_t port_handle) override;
  DosResult<uint8_t> serial_read_byte(uint16_t port_handle) override;
  DosStatus serial_send_byte(uint16_t port_handle, uint8_t byte) override;
  DosStatus serial_close(uint16_t port_handle) override;

 private:
  using FileNode = DosDiskModel::FileNode;
  using Lookup = DosDiskModel::Lookup;
  // Device: AUX, PRN, COMn and LPTn, which deliver no byte and take every one.
  enum class HandleKind : uint8_t { StandardInput, StandardOutput, OtherStandard, Nul, Con, Device, File };
  struct OpenHandle {
    HandleKind kind = HandleKind::File;
    uint16_t information = 0;
    bool can_read = true;
    bool can_write = true;
    std::shared_ptr<FileNode> node;
    std::size_t position = 0;
  };
  struct Arm {
    enum class Effect : uint8_t { Fault, ShortWrite };
    Effect effect = Effect::Fault;
    bool by_operation = false;
    Operation op = Operation::DosVersion;
    std::size_t n = 0;
    DosFault fault{};
    uint16_t extended = 0;
    uint16_t bytes_taken = 0;
    bool persistent = false;
    bool spent = false;
  };
  struct Begun {
    std::size_t call;
    const Arm* arm;  // the arm that fired on this call, if any
  };
  Begun begin(Operation op, uint16_t handle, uint16_t count);
  const Arm* fire(Operation op, std::size_t call_number, std::size_t op_number);
  void answer(std::size_t call, uint32_t value);
  DosFault refuse(std::size_t call, uint16_t code, uint16_t extended);
  DosFault inject(std::size_t call, const Arm& arm);

  static HandleKind handle_kind_of(DosDevice device);
  DosResult<uint16_t> open_handle(std::size_t call, OpenHandle entry);
  OpenHandle* handle_entry(uint16_t handle);
  bool has_free_handle() const;
  uint16_t device_information_of(HandleKind kind, char drive) const;

  void write_standard_output(const std::byte* from, std::size_t count);

  // Version, memory, end.
  DosVersion version_{};
  uint16_t available_paragraphs_ = 0xA000;
  MemoryModel memory_;
  std::size_t stack_room_ = SIZE_MAX;
  bool halted_ = false;
  bool halted_without_code_ = false;
  uint8_t exit_code_ = 0;

  bool break_check_ = true;
  bool timer_masked_ = false;
  std::vector<VectorWrite> vector_writes_;

  // Console.
  std::string standard_input_;
  std::size_t standard_input_position_ = 0;
  std::shared_ptr<FileNode> standard_input_file_;
  std::string standard_output_;
  std::string console_bytes_;
  KeyboardModel keyboard_;

  ScreenModel screen_;

  // Drives and files, and the handles open on them.
  DosDiskModel disk_;
  std::vector<std::optional<OpenHandle>> handles_;
  uint16_t extended_error_ = 0;
  std::size_t disk_resets_ = 0;

  // Serial ports 1 and 2.
  SerialLineModel* serial_line(unsigned port);
  const SerialLineModel* serial_line(unsigned port) const;
  // The line a test names, or null with the test failed.
  SerialLineModel* named_serial_line(unsigned port);
  std::array<SerialLineModel, 2> serial_lines_{};

  // Log and faults.
  std::vector<CallRecord> calls_;
  std::array<std::size_t, OPERATION_COUNT> op_counts_{};
  std::vector<Arm> arms_;
  std::size_t faults_fired_ = 0;
};

}  // namespace tandifex
