// The simulated machine of simulated_machine.h: the call log and the arms
// around every service, and DOS's handle table over the disks and devices;
// the disks, memory, the screen, the keyboard and the serial lines are
// models of their own.
#include "support/simulated_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_names.h"
#include "support/dos_handle_bits.h"

namespace tandifex {

using namespace handle_bits;

namespace {

struct OperationInfo {
  Operation op;
  std::string_view name;
  bool answers_fault;
};

// One row per operation, in the order of the enum; begin() and fire() need
// nothing else to log and fault a new operation.
constexpr std::array<OperationInfo, OPERATION_COUNT> OPERATIONS = {{
    {Operation::DosVersion, "dos_version", false},
    {Operation::ResizeProgramMemory, "resize_program_memory", false},
    {Operation::Allocate, "allocate", true},
    {Operation::Release, "release", false},
    {Operation::AllocateBlock, "allocate_block", true},
    {Operation::FreeBlock, "free_block", true},
    {Operation::Terminate, "terminate", false},
    {Operation::TerminateWithoutCode, "terminate_without_code", false},
    {Operation::BreakCheck, "break_check", false},
    {Operation::SetBreakCheck, "set_break_check", false},
    {Operation::InterruptVector, "interrupt_vector", false},
    {Operation::SetInterruptVector, "set_interrupt_vector", false},
    {Operation::ReadFarDword, "read_far_dword", false},
    {Operation::WriteFarDword, "write_far_dword", false},
    {Operation::ReadFarWord, "read_far_word", false},
    {Operation::MaskTimerInterrupt, "mask_timer_interrupt", false},
    {Operation::DeviceInformation, "device_information", true},
    {Operation::SetDeviceInformation, "set_device_information", true},
    {Operation::DirectConsoleOutput, "direct_console_output", false},
    {Operation::FlushAndReadKey, "flush_and_read_key", false},
    {Operation::VideoState, "video_state", false},
    {Operation::SetVideoMode, "set_video_mode", false},
    {Operation::Cursor, "cursor", false},
    {Operation::SetCursorPosition, "set_cursor_position", false},
    {Operation::SetCursorShape, "set_cursor_shape", false},
    {Operation::WriteScreenCell, "write_screen_cell", false},
    {Operation::ScrollUp, "scroll_up", false},
    {Operation::CurrentDrive, "current_drive", false},
    {Operation::CurrentDirectory, "current_directory", true},
    {Operation::OpenFile, "open_file", true},
    {Operation::CreateFile, "create_file", true},
    {Operation::CloseHandle, "close_handle", true},
    {Operation::ReadHandle, "read_handle", true},
    {Operation::WriteHandle, "write_handle", true},
    {Operation::ExtendedError, "extended_error", false},
    {Operation::DiskReset, "disk_reset", false},
    {Operation::FileIdentity, "file_identity", false},
    {Operation::SerialOpen, "serial_open", true},
    {Operation::SerialReceived, "serial_received", true},
    {Operation::SerialWait, "serial_wait", true},
    {Operation::SerialReadByte, "serial_read_byte", true},
    {Operation::SerialSendByte, "serial_send_byte", true},
    {Operation::SerialClose, "serial_close", true},
}};

constexpr bool operations_in_order() {
  for (std::size_t i = 0; i < OPERATIONS.size(); ++i) {
    if (static_cast<std::size_t>(OPERATIONS[i].op) != i) return false;
  }
  return true;
}
static_assert(operations_in_order(), "OPERATIONS must list every Operation in enum order");

constexpr std::size_t index_of(Operation op) {
  return static_cast<std::size_t>(op);
}

uint32_t linear_address(uint16_t segment, uint16_t offset) {
  return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

uint16_t clip16(std::size_t value) {
  return static_cast<uint16_t>(std::min<std::size_t>(value, 0xFFFF));
}

}  // namespace

std::string_view operation_name(Operation op) {
  return OPERATIONS[index_of(op)].name;
}
bool operation_answers_fault(Operation op) {
  return OPERATIONS[index_of(op)].answers_fault;
}

SimulatedMachine::SimulatedMachine() {
  set_serial_port_address(1, 0x03F8);
  set_serial_port_address(2, 0x02F8);
  handles_.resize(20);
  handles_[0] = OpenHandle{HandleKind::StandardInput, CONSOLE_IN, true, false, nullptr, 0};
  handles_[1] = OpenHandle{HandleKind::StandardOutput, CONSOLE_OUT, false, true, nullptr, 0};
  handles_[2] = OpenHandle{HandleKind::OtherStandard, CONSOLE_OUT, false, true, nullptr, 0};
  handles_[3] =
      OpenHandle{HandleKind::OtherStandard, device_info::CHARACTER_DEVICE, true, true, nullptr, 0};
  handles_[4] =
      OpenHandle{HandleKind::OtherStandard, device_info::CHARACTER_DEVICE, false, true, nullptr, 0};
}

SimulatedMachine::~SimulatedMachine() = default;

// ---- Log and faults -------------------------------------------------------

SimulatedMachine::Begun SimulatedMachine::begin(Operation op, uint16_t handle, uint16_t count) {
  CallRecord record;
  record.op = op;
  record.handle = handle;
  record.count = count;
  calls_.push_back(record);
  const std::size_t op_number = ++op_counts_[index_of(op)];
  return {calls_.size() - 1, fire(op, calls_.size(), op_number)};
}

const SimulatedMachine::Arm* SimulatedMachine::fire(Operation op, std::size_t call_number,
                                                    std::size_t op_number) {
  for (Arm& arm : arms_) {
    if (arm.spent) continue;
    if (arm.by_operation && arm.op != op) continue;
    const std::size_t place = arm.by_operation ? op_number : call_number;
    if (arm.persistent ? place < arm.n : place != arm.n) continue;
    // A transient arm has had its call, whether or not it could fire there.
    if (!arm.persistent) arm.spent = true;
    const bool applies = arm.effect == Arm::Effect::ShortWrite ? op == Operation::WriteHandle
                                                               : operation_answers_fault(op);
    if (!applies) continue;
    ++faults_fired_;
    return &arm;
  }
  return nullptr;
}

void SimulatedMachine::answer(std::size_t call, uint32_t value) {
  calls_[call].value = value;
}

DosFault SimulatedMachine::refuse(std::size_t call, uint16_t code, uint16_t extended) {
  const DosFault fault = DosFault::refused(code);
  calls_[call].ok = false;
  calls_[call].fault = fault;
  extended_error_ = extended;
  return fault;
}

DosFault SimulatedMachine::inject(std::size_t call, const Arm& arm) {
  calls_[call].ok = false;
  calls_[call].fault = arm.fault;
  calls_[call].injected = true;
  if (arm.extended != 0) {
    extended_error_ = arm.extended;
  } else if (arm.fault.kind == DosFault::Kind::Refused) {
    extended_error_ = arm.fault.code;
  } else if (arm.fault.extended != 0) {
    extended_error_ = arm.fault.extended;
  } else {
    extended_error_ = static_cast<uint16_t>(0x13 + arm.fault.code);
  }
  return arm.fault;
}

void SimulatedMachine::arm_fault(std::size_t call_number, DosFault fault, uint16_t extended_error,
                                 Persistence persistence) {
  Arm arm;
  arm.n = call_number;
  arm.fault = fault;
  arm.extended = extended_error;
  arm.persistent = persistence == Persistence::Persistent;
  arms_.push_back(arm);
}

void SimulatedMachine::arm_fault_on(Operation op, std::size_t nth, DosFault fault,
                                    uint16_t extended_error, Persistence persistence) {
  Arm arm;
  arm.by_operation = true;
  arm.op = op;
  arm.n = nth;
  arm.fault = fault;
  arm.extended = extended_error;
  arm.persistent = persistence == Persistence::Persistent;
  arms_.push_back(arm);
}

void SimulatedMachine::arm_short_write(std::size_t nth_write_call, uint16_t bytes_taken,
                                       Persistence persistence) {
  Arm arm;
  arm.effect = Arm::Effect::ShortWrite;
  arm.by_operation = true;
  arm.op = Operation::WriteHandle;
  arm.n = nth_write_call;
  arm.bytes_taken = bytes_taken;
  arm.persistent = persistence == Persistence::Persistent;
  arms_.push_back(arm);
}

void SimulatedMachine::arm_allocation_failure(std::size_t nth_allocate_call,
                                              Persistence persistence) {
  arm_fault_on(Operation::Allocate, nth_allocate_call,
               DosFault::refused(dos_error::NOT_ENOUGH_MEMORY), 0, persistence);
}

std::vector<CallRecord> SimulatedMachine::calls_of(Operation op) const {
  std::vector<CallRecord> found;
  for (const CallRecord& record : calls_) {
    if (record.op == op) found.push_back(record);
  }
  return found;
}

// ---- Version, memory, end -------------------------------------------------

void SimulatedMachine::set_dos_version(uint8_t major, uint8_t minor) {
  version_ = {major, minor};
}
void SimulatedMachine::set_available_paragraphs(uint16_t paragraphs) {
  available_paragraphs_ = paragraphs;
}

DosVersion SimulatedMachine::dos_version() {
  const Begun c = begin(Operation::DosVersion, 0, 0);
  answer(c.call, static_cast<uint32_t>(version_.major << 8 | version_.minor));
  return version_;
}

uint16_t SimulatedMachine::resize_program_memory(uint16_t paragraphs) {
  const Begun c = begin(Operation::ResizeProgramMemory, 0, paragraphs);
  const uint16_t granted = std::min(paragraphs, available_paragraphs_);
  answer(c.call, granted);
  return granted;
}

std::byte* SimulatedMachine::allocate(std::size_t bytes) {
  const Begun c = begin(Operation::Allocate, 0, clip16(bytes));
  if (c.arm != nullptr) {
    calls_[c.call].ok = false;
    calls_[c.call].fault = c.arm->fault;
    calls_[c.call].injected = true;
    return nullptr;
  }
  std::byte* const memory = memory_.allocate(bytes);
  if (memory == nullptr) {
    calls_[c.call].ok = false;
    calls_[c.call].fault = DosFault::refused(dos_error::NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  answer(c.call, 1);
  return memory;
}

void SimulatedMachine::release(std::byte* memory) {
  begin(Operation::Release, 0, 0);
  if (memory == nullptr) return;
  if (!memory_.release(memory)) ADD_FAILURE() << "release() of memory that allocate() did not give";
}

DosResult<uint16_t> SimulatedMachine::allocate_block(uint16_t paragraphs) {
  const Begun c = begin(Operation::AllocateBlock, 0, paragraphs);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  const uint16_t segment = memory_.allocate_block(paragraphs);
  if (segment == 0) {
    return refuse(c.call, dos_error::NOT_ENOUGH_MEMORY, dos_error::NOT_ENOUGH_MEMORY);
  }
  answer(c.call, segment);
  return segment;
}

DosStatus SimulatedMachine::free_block(uint16_t segment) {
  const Begun c = begin(Operation::FreeBlock, segment, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  if (!memory_.free_block(segment)) {
    return refuse(c.call, dos_error::INVALID_BLOCK, dos_error::INVALID_BLOCK);
  }
  return Done{};
}

void SimulatedMachine::terminate(uint8_t exit_code) {
  begin(Operation::Terminate, 0, exit_code);
  halted_ = true;
  halted_without_code_ = false;
  exit_code_ = exit_code;
  throw MachineHalted{exit_code, false};
}

void SimulatedMachine::terminate_without_code() {
  begin(Operation::TerminateWithoutCode, 0, 0);
  halted_ = true;
  halted_without_code_ = true;
  exit_code_ = 0;
  throw MachineHalted{0, true};
}

// ---- Vectors, low memory, break checking -------------------------------------

void SimulatedMachine::set_serial_port_address(unsigned port, uint16_t address) {
  if (port < 1 || port > 4) {
    ADD_FAILURE() << "no serial port " << port << " in the BIOS data area";
    return;
  }
  const uint32_t at = 0x400 + (port - 1) * 2;
  memory_.poke(at, static_cast<uint8_t>(address));
  memory_.poke(at + 1, static_cast<uint8_t>(address >> 8));
}

bool SimulatedMachine::timer_vectors_written_only_while_masked() const {
  return std::all_of(vector_writes_.begin(), vector_writes_.end(), [](const VectorWrite& write) {
    switch (write.number) {
      case 0x08:
      case 0x09:
      case 0x1C:
      case 0xEF:
      case 0xF0:
        return write.timer_masked;
      default:
        return true;
    }
  });
}

TakenOverState SimulatedMachine::taken_over_state() const {
  TakenOverState state;
  for (unsigned n = 0; n < 256; ++n) state.vectors[n] = memory_.dword(n * 4);
  state.low_memory_0512 = memory_.dword(0x512);
  state.break_check = break_check_;
  state.cursor_shape = screen_.cursor().shape;
  state.video_mode = screen_.video_state().mode;
  state.timer_masked = timer_masked_;
  return state;
}

bool SimulatedMachine::break_check() {
  const Begun c = begin(Operation::BreakCheck, 0, 0);
  answer(c.call, break_check_);
  return break_check_;
}

void SimulatedMachine::set_break_check(bool on) {
  begin(Operation::SetBreakCheck, 0, on);
  break_check_ = on;
}

uint32_t SimulatedMachine::interrupt_vector(uint8_t number) {
  const Begun c = begin(Operation::InterruptVector, number, 0);
  const uint32_t vector = memory_.dword(number * 4u);
  answer(c.call, vector);
  return vector;
}

void SimulatedMachine::set_interrupt_vector(uint8_t number, uint32_t address) {
  const Begun c = begin(Operation::SetInterruptVector, number, 0);
  memory_.set_dword(number * 4u, address);
  vector_writes_.push_back({number, address, timer_masked_});
  answer(c.call, address);
}

uint32_t SimulatedMachine::read_far_dword(uint16_t segment, uint16_t offset) {
  const Begun c = begin(Operation::ReadFarDword, segment, offset);
  const uint32_t value = memory_.dword(linear_address(segment, offset));
  answer(c.call, value);
  return value;
}

void SimulatedMachine::write_far_dword(uint16_t segment, uint16_t offset, uint32_t value) {
  const Begun c = begin(Operation::WriteFarDword, segment, offset);
  memory_.set_dword(linear_address(segment, offset), value);
  answer(c.call, value);
}

uint16_t SimulatedMachine::read_far_word(uint16_t segment, uint16_t offset) {
  const Begun c = begin(Operation::ReadFarWord, segment, offset);
  const uint16_t value = memory_.word(linear_address(segment, offset));
  answer(c.call, value);
  return value;
}

void SimulatedMachine::mask_timer_interrupt(bool masked) {
  begin(Operation::MaskTimerInterrupt, 0, masked);
  timer_masked_ = masked;
}

// ---- Screen -----------------------------------------------------------------

void SimulatedMachine::set_screen(uint8_t mode, uint8_t columns, uint8_t rows) {
  screen_.set_screen(mode, columns, rows);
}

void SimulatedMachine::fill_screen(uint8_t character, uint8_t attribute) {
  screen_.fill(character, attribute);
}

tandifex::VideoState SimulatedMachine::video_state() {
  const Begun c = begin(Operation::VideoState, 0, 0);
  const VideoState state = screen_.video_state();
  answer(c.call, state.mode);
  return state;
}

void SimulatedMachine::set_video_mode(uint8_t mode) {
  begin(Operation::SetVideoMode, 0, mode);
  screen_.set_video_mode(mode);
}

CursorState SimulatedMachine::cursor() {
  const Begun c = begin(Operation::Cursor, 0, 0);
  const CursorState& cursor = screen_.cursor();
  answer(c.call, static_cast<uint32_t>(cursor.row << 8 | cursor.column));
  return cursor;
}

void SimulatedMachine::set_cursor_position(uint8_t row, uint8_t column) {
  begin(Operation::SetCursorPosition, row, column);
  screen_.cursor().row = row;
  screen_.cursor().column = column;
}

void SimulatedMachine::set_cursor_shape(uint16_t shape) {
  begin(Operation::SetCursorShape, 0, shape);
  screen_.cursor().shape = shape;
}

void SimulatedMachine::write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                                         uint8_t attribute) {
  begin(Operation::WriteScreenCell, static_cast<uint16_t>(row << 8 | column),
        static_cast<uint16_t>(attribute << 8 | character));
  screen_.write_cell(row, column, character, attribute);
}

void SimulatedMachine::scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) {
  begin(Operation::ScrollUp, static_cast<uint16_t>(top << 8 | bottom), attribute);
  screen_.scroll_up(top, bottom, attribute);
}

// ---- Serial ports -----------------------------------------------------------

SerialLineModel* SimulatedMachine::serial_line(unsigned port) {
  return port == 1 || port == 2 ? &serial_lines_[port - 1] : nullptr;
}

const SerialLineModel* SimulatedMachine::serial_line(unsigned port) const {
  return port == 1 || port == 2 ? &serial_lines_[port - 1] : nullptr;
}

SerialLineModel* SimulatedMachine::named_serial_line(unsigned port) {
  SerialLineModel* line = serial_line(port);
  if (line == nullptr) ADD_FAILURE() << "no serial port " << port;
  return line;
}

void SimulatedMachine::serial_line_receives(unsigned port, std::string_view bytes) {
  if (SerialLineModel* line = named_serial_line(port)) line->receives(bytes);
}

void SimulatedMachine::serial_line_receives_at(unsigned port, uint64_t tick,
                                               std::string_view bytes) {
  if (SerialLineModel* line = named_serial_line(port)) line->receives_at(tick, bytes);
}

void SimulatedMachine::serial_line_receives_in_pieces(unsigned port, std::string_view bytes,
                                                      uint64_t first, std::size_t piece,
                                                      uint64_t every) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    serial_line_receives_at(port, first + at / piece * every, bytes.substr(at, piece));
  }
}

void SimulatedMachine::set_modem_lines(unsigned port, bool cts, bool dsr, bool dcd) {
  if (SerialLineModel* line = named_serial_line(port)) line->set_modem_lines(cts, dsr, dcd);
}

void SimulatedMachine::set_modem_lines_at(unsigned port, uint64_t tick, bool cts, bool dsr,
                                          bool dcd) {
  if (SerialLineModel* line = named_serial_line(port)) {
    line->set_modem_lines_at(tick, cts, dsr, dcd);
  }
}

void SimulatedMachine::serial_user_stops_at(unsigned port, uint64_t tick) {
  if (SerialLineModel* line = named_serial_line(port)) line->user_stops_at(tick);
}

const SerialLineModel& SimulatedMachine::serial_line_model(unsigned port) const {
  static const SerialLineModel none;
  const SerialLineModel* line = serial_line(port);
  if (line == nullptr) ADD_FAILURE() << "no serial port " << port;
  return line == nullptr ? none : *line;
}

std::optional<SerialSettings> SimulatedMachine::serial_settings(unsigned port) const {
  const SerialLineModel* line = serial_line(port);
  return line == nullptr ? std::nullopt : line->settings();
}

bool SimulatedMachine::serial_port_open(unsigned port) const {
  const SerialLineModel* line = serial_line(port);
  return line != nullptr && line->is_open();
}

const std::string& SimulatedMachine::serial_sent(unsigned port) const {
  static const std::string none;
  const SerialLineModel* line = serial_line(port);
  return line == nullptr ? none : line->sent();
}

DosResult<uint16_t> SimulatedMachine::serial_open(uint8_t port, const SerialSettings& settings,
                                                  uint16_t buffer_segment) {
  const Begun c = begin(Operation::SerialOpen, port, buffer_segment);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  SerialLineModel* line = serial_line(port);
  if (line == nullptr || line->is_open()) {
    ADD_FAILURE() << "serial_open of port " << int{port} << ", which is not there or is open";
    return refuse(c.call, serial_fault::LINE_FAILURE, 0);
  }
  const std::size_t needed = std::size_t{settings.receive_buffer} + settings.send_buffer;
  if (std::size_t{memory_.block_size(buffer_segment)} * 16 < needed) {
    ADD_FAILURE() << "serial_open without a block for " << needed << " bytes of buffers";
    return refuse(c.call, serial_fault::LINE_FAILURE, 0);
  }
  if (const uint16_t failure = line->open(settings); failure != 0) {
    return refuse(c.call, failure, 0);
  }
  answer(c.call, port);
  return uint16_t{port};
}

DosResult<uint16_t> SimulatedMachine::serial_received(uint16_t port_handle) {
  const Begun c = begin(Operation::SerialReceived, port_handle, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  SerialLineModel* line = serial_line(port_handle);
  if (line == nullptr || !line->is_open()) return refuse(c.call, serial_fault::LINE_FAILURE, 0);
  const std::size_t count = line->received();
  answer(c.call, static_cast<uint32_t>(count));
  return static_cast<uint16_t>(count);
}

DosResult<uint16_t> SimulatedMachine::serial_wait(uint16_t port_handle) {
  const Begun c = begin(Operation::SerialWait, port_handle, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  SerialLineModel* line = serial_line(port_handle);
  if (line == nullptr || !line->is_open()) return refuse(c.call, serial_fault::LINE_FAILURE, 0);
  const SerialLineModel::Waited waited = line->wait();
  if (line->waited_for_ever()) {
    ADD_FAILURE() << "serial_wait on port " << port_handle
                  << " with nothing to come: the read would wait for ever";
  }
  if (waited.fault != 0) return refuse(c.call, waited.fault, 0);
  answer(c.call, static_cast<uint32_t>(waited.count));
  return static_cast<uint16_t>(waited.count);
}

DosResult<uint8_t> SimulatedMachine::serial_read_byte(uint16_t port_handle) {
  const Begun c = begin(Operation::SerialReadByte, port_handle, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  SerialLineModel* line = serial_line(port_handle);
  if (line == nullptr || !line->is_open() || !line->has_byte()) {
    ADD_FAILURE() << "serial_read_byte with no byte waiting";
    return refuse(c.call, serial_fault::LINE_FAILURE, 0);
  }
  const uint8_t byte = line->take_byte();
  answer(c.call, byte);
  return byte;
}

DosStatus SimulatedMachine::serial_send_byte(uint16_t port_handle, uint8_t byte) {
  const Begun c = begin(Operation::SerialSendByte, port_handle, byte);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  SerialLineModel* line = serial_line(port_handle);
  if (line == nullptr || !line->is_open()) return refuse(c.call, serial_fault::LINE_FAILURE, 0);
  line->send(byte);
  return Done{};
}

DosStatus SimulatedMachine::serial_close(uint16_t port_handle) {
  const Begun c = begin(Operation::SerialClose, port_handle, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  SerialLineModel* line = serial_line(port_handle);
  if (line == nullptr || !line->is_open()) return refuse(c.call, serial_fault::LINE_FAILURE, 0);
  line->close();
  return Done{};
}

}  // namespace tandifex
