// The simulated machine's DOS handle table: the standard handles and the
// console behind them, CON, NUL and the other devices, and files on the
// disks (DosDiskModel) opened, created, read, written and closed by handle,
// each call logged and armed as every other is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/dos_handle_bits.h"
#include "support/simulated_machine.h"

namespace tandifex {

using namespace handle_bits;

// ---- Console and keyboard -------------------------------------------------

void SimulatedMachine::set_standard_input_console(bool console) {
  set_standard_handle_information(0, console ? CONSOLE_IN : REDIRECTED_TO_FILE);
}

void SimulatedMachine::set_standard_output_console(bool console) {
  set_standard_handle_information(1, console ? CONSOLE_OUT : REDIRECTED_TO_FILE);
}

void SimulatedMachine::set_standard_handle_information(uint16_t handle, uint16_t information) {
  if (handle >= STANDARD_HANDLES || !handles_[handle]) {
    ADD_FAILURE() << "handle " << handle << " is not an open standard handle";
    return;
  }
  handles_[handle]->information = information;
}

bool SimulatedMachine::standard_output_is_console() const {
  return handles_[1] && is_console(handles_[1]->information);
}

void SimulatedMachine::set_standard_input_bytes(std::string bytes) {
  standard_input_ = std::move(bytes);
  standard_input_position_ = 0;
}

DosResult<uint16_t> SimulatedMachine::device_information(uint16_t handle) {
  const Begun c = begin(Operation::DeviceInformation, handle, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  const OpenHandle* entry = handle_entry(handle);
  if (entry == nullptr) return refuse(c.call, dos_error::INVALID_HANDLE, dos_error::INVALID_HANDLE);
  answer(c.call, entry->information);
  return entry->information;
}

DosStatus SimulatedMachine::set_device_information(uint16_t handle, uint16_t information) {
  const Begun c = begin(Operation::SetDeviceInformation, handle, information);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  OpenHandle* entry = handle_entry(handle);
  if (entry == nullptr) return refuse(c.call, dos_error::INVALID_HANDLE, dos_error::INVALID_HANDLE);
  if ((information & 0xFF00) != 0) return refuse(c.call, INVALID_DATA, INVALID_DATA);
  // Only a device takes new bits; a file keeps its drive and written bits.
  if ((entry->information & device_info::CHARACTER_DEVICE) != 0) {
    entry->information = static_cast<uint16_t>((entry->information & 0xFF00) | information |
                                               device_info::CHARACTER_DEVICE);
  }
  return Done{};
}

void SimulatedMachine::direct_console_output(uint8_t byte) {
  begin(Operation::DirectConsoleOutput, 0, byte);
  // DL = FFh asks 06h for a key instead: no byte the tool shows may be FFh.
  if (byte == 0xFF) ADD_FAILURE() << "direct_console_output(FFh) would read a key";
  console_bytes_.push_back(static_cast<char>(byte));
  const auto data = static_cast<std::byte>(byte);
  write_standard_output(&data, 1);
}

uint8_t SimulatedMachine::flush_and_read_key() {
  const Begun c = begin(Operation::FlushAndReadKey, 0, 0);
  const uint8_t key = keyboard_.flush_and_read();
  answer(c.call, key);
  return key;
}

void SimulatedMachine::write_standard_output(const std::byte* from, std::size_t count) {
  if (standard_output_is_console()) {
    for (std::size_t i = 0; i < count; ++i) screen_.teletype(static_cast<uint8_t>(from[i]));
  } else {
    standard_output_.append(reinterpret_cast<const char*>(from), count);
  }
}

// ---- Drives and files -------------------------------------------------------

void SimulatedMachine::set_standard_input_file(std::string_view name) {
  const std::shared_ptr<FileNode> found = disk_.file(name);
  if (!found) {
    ADD_FAILURE() << "no file " << name;
    return;
  }
  standard_input_file_ = found;
  set_standard_input_console(false);
  set_standard_input_bytes(found->bytes);
}

void SimulatedMachine::set_handle_limit(uint16_t limit) {
  if (limit < STANDARD_HANDLES) {
    ADD_FAILURE() << "a handle limit below 5 leaves no room for the standard handles";
    return;
  }
  if (limit < handles_.size()) {
    for (std::size_t h = limit; h < handles_.size(); ++h) {
      if (handles_[h]) ADD_FAILURE() << "handle " << h << " is open above the new limit";
    }
  }
  handles_.resize(limit);
}

std::set<uint16_t> SimulatedMachine::open_handles() const {
  std::set<uint16_t> open;
  for (std::size_t h = STANDARD_HANDLES; h < handles_.size(); ++h) {
    if (handles_[h]) open.insert(static_cast<uint16_t>(h));
  }
  return open;
}

SimulatedMachine::OpenHandle* SimulatedMachine::handle_entry(uint16_t handle) {
  if (handle >= handles_.size() || !handles_[handle]) return nullptr;
  return &*handles_[handle];
}

SimulatedMachine::HandleKind SimulatedMachine::handle_kind_of(DosDevice device) {
  return device == DosDevice::Con   ? HandleKind::Con
         : device == DosDevice::Nul ? HandleKind::Nul
                                    : HandleKind::Device;
}

DosResult<uint16_t> SimulatedMachine::open_handle(std::size_t call, OpenHandle entry) {
  // DOS hands out the lowest free entry of the handle table.
  for (std::size_t h = 0; h < handles_.size(); ++h) {
    if (!handles_[h]) {
      handles_[h] = std::move(entry);
      answer(call, static_cast<uint32_t>(h));
      return static_cast<uint16_t>(h);
    }
  }
  return refuse(call, dos_error::TOO_MANY_OPEN_FILES, dos_error::TOO_MANY_OPEN_FILES);
}

uint16_t SimulatedMachine::device_information_of(HandleKind kind, char drive) const {
  switch (kind) {
    case HandleKind::Nul:
      return device_info::CHARACTER_DEVICE | device_info::NUL_DEVICE;
    case HandleKind::Con: {
      uint16_t information = device_info::CHARACTER_DEVICE;
      if (handles_[0] && is_console(handles_[0]->information)) {
        information |= device_info::CONSOLE_INPUT;
      }
      if (standard_output_is_console()) information |= device_info::CONSOLE_OUTPUT;
      return information;
    }
    case HandleKind::File:
      // A file: its drive number (0 for A) and "not written yet".
      return static_cast<uint16_t>(FILE_NOT_WRITTEN | (drive - 'A'));
    default:
      return device_info::CHARACTER_DEVICE;
  }
}

bool SimulatedMachine::has_free_handle() const {
  return std::any_of(handles_.begin(), handles_.end(), [](const auto& h) { return !h; });
}

DosResult<uint16_t> SimulatedMachine::open_file(std::string_view name, uint8_t access) {
  const Begun c = begin(Operation::OpenFile, 0, access);
  calls_[c.call].name = name;
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  const uint8_t mode = access & 0x07;
  if (mode > 2) return refuse(c.call, INVALID_ACCESS, INVALID_ACCESS);
  if (!has_free_handle()) {
    return refuse(c.call, dos_error::TOO_MANY_OPEN_FILES, dos_error::TOO_MANY_OPEN_FILES);
  }
  const Lookup lookup = disk_.look_up(std::string(name));
  OpenHandle entry;
  entry.can_read = mode != open_access::WRITE_ONLY;
  entry.can_write = mode != open_access::READ_ONLY;
  switch (lookup.kind) {
    case Lookup::Kind::NoPath:
      return refuse(c.call, dos_error::PATH_NOT_FOUND, dos_error::PATH_NOT_FOUND);
    case Lookup::Kind::Directory:
      return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
    case Lookup::Kind::Device:
      entry.kind = handle_kind_of(lookup.device);
      break;
    case Lookup::Kind::File: {
      const std::shared_ptr<FileNode> found = disk_.file(lookup.key);
      if (!found) return refuse(c.call, dos_error::FILE_NOT_FOUND, dos_error::FILE_NOT_FOUND);
      if (found->lock_extended != 0) {
        return refuse(c.call, dos_error::ACCESS_DENIED, found->lock_extended);
      }
      if (DosDiskModel::excluded_by_other_process(*found, entry.can_write)) {
        return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::SHARING_VIOLATION);
      }
      if (found->read_only && entry.can_write) {
        return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
      }
      entry.kind = HandleKind::File;
      entry.node = found;
      break;
    }
  }
  entry.information = device_information_of(entry.kind, lookup.drive);
  return open_handle(c.call, std::move(entry));
}

DosResult<uint16_t> SimulatedMachine::create_file(std::string_view name, uint16_t attributes) {
  const Begun c = begin(Operation::CreateFile, 0, attributes);
  calls_[c.call].name = name;
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  if (!has_free_handle()) {
    return refuse(c.call, dos_error::TOO_MANY_OPEN_FILES, dos_error::TOO_MANY_OPEN_FILES);
  }
  const Lookup lookup = disk_.look_up(std::string(name));
  const std::string& key = lookup.key;
  OpenHandle entry;
  switch (lookup.kind) {
    case Lookup::Kind::NoPath:
      return refuse(c.call, dos_error::PATH_NOT_FOUND, dos_error::PATH_NOT_FOUND);
    case Lookup::Kind::Directory:
      return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
    case Lookup::Kind::Device:
      entry.kind = handle_kind_of(lookup.device);
      break;
    case Lookup::Kind::File: {
      std::shared_ptr<FileNode> found = disk_.file(key);
      if (found) {
        FileNode& node = *found;
        if (node.lock_extended != 0) {
          return refuse(c.call, dos_error::ACCESS_DENIED, node.lock_extended);
        }
        if (DosDiskModel::excluded_by_other_process(node, true)) {
          // Creating meets the violation through the critical-error handler.
          extended_error_ = dos_error::SHARING_VIOLATION;
          const DosFault fault = DosFault::critical(critical_error::GENERAL_FAILURE, false,
                                                    dos_error::SHARING_VIOLATION);
          calls_[c.call].ok = false;
          calls_[c.call].fault = fault;
          return fault;
        }
        if (node.read_only) {
          return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
        }
        disk_.resize_node(node, 0);
      } else {
        if (disk_.directory_full(lookup.parent)) {
          return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::CANNOT_MAKE);
        }
        found = disk_.make_file(key, lookup.drive);
        found->read_only = (attributes & 0x01) != 0;
      }
      entry.kind = HandleKind::File;
      entry.node = found;
      break;
    }
  }
  entry.information = device_information_of(entry.kind, lookup.drive);
  return open_handle(c.call, std::move(entry));
}

DosStatus SimulatedMachine::close_handle(uint16_t handle) {
  const Begun c = begin(Operation::CloseHandle, handle, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  if (handle_entry(handle) == nullptr) {
    return refuse(c.call, dos_error::INVALID_HANDLE, dos_error::INVALID_HANDLE);
  }
  handles_[handle].reset();
  return Done{};
}

DosResult<uint16_t> SimulatedMachine::read_handle(uint16_t handle, std::byte* into,
                                                  uint16_t count) {
  const Begun c = begin(Operation::ReadHandle, handle, count);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  OpenHandle* entry = handle_entry(handle);
  if (entry == nullptr) return refuse(c.call, dos_error::INVALID_HANDLE, dos_error::INVALID_HANDLE);
  if (!entry->can_read) return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
  std::size_t done = 0;
  switch (entry->kind) {
    case HandleKind::StandardInput:
    case HandleKind::Con:
      done = std::min<std::size_t>(count, standard_input_.size() - standard_input_position_);
      std::memcpy(into, standard_input_.data() + standard_input_position_, done);
      standard_input_position_ += done;
      break;
    case HandleKind::File: {
      const std::string& bytes = entry->node->bytes;
      if (entry->position < bytes.size()) {
        done = std::min<std::size_t>(count, bytes.size() - entry->position);
        std::memcpy(into, bytes.data() + entry->position, done);
        entry->position += done;
      }
      break;
    }
    default:
      break;
  }
  answer(c.call, static_cast<uint32_t>(done));
  return static_cast<uint16_t>(done);
}

DosResult<uint16_t> SimulatedMachine::write_handle(uint16_t handle, const std::byte* from,
                                                   uint16_t count) {
  const Begun c = begin(Operation::WriteHandle, handle, count);
  std::size_t limit = count;
  if (c.arm != nullptr) {
    if (c.arm->effect == Arm::Effect::Fault) return inject(c.call, *c.arm);
    limit = std::min<std::size_t>(count, c.arm->bytes_taken);
  }
  OpenHandle* entry = handle_entry(handle);
  if (entry == nullptr) return refuse(c.call, dos_error::INVALID_HANDLE, dos_error::INVALID_HANDLE);
  if (!entry->can_write) return refuse(c.call, dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
  std::size_t done = limit;
  switch (entry->kind) {
    case HandleKind::StandardOutput:
    case HandleKind::Con:
      write_standard_output(from, done);
      break;
    case HandleKind::File: {
      FileNode& node = *entry->node;
      entry->information &= static_cast<uint16_t>(~FILE_NOT_WRITTEN);
      if (count == 0) {
        // DOS's way to cut (or stretch) a file at the current position.
        disk_.resize_node(node, entry->position);
        done = 0;
        break;
      }
      // Bytes that overwrite cost nothing; only growth takes disk space.
      const std::size_t space = disk_.room_on_drive(node);
      const std::size_t end = entry->position + done;
      if (end > node.bytes.size() && end - node.bytes.size() > space) {
        done -= end - node.bytes.size() - space;
      }
      if (entry->position + done > node.bytes.size()) {
        disk_.resize_node(node, entry->position + done);
      }
      std::memcpy(node.bytes.data() + entry->position, from, done);
      entry->position += done;
      break;
    }
    default:
      break;
  }
  answer(c.call, static_cast<uint32_t>(done));
  return static_cast<uint16_t>(done);
}

uint16_t SimulatedMachine::extended_error() {
  const Begun c = begin(Operation::ExtendedError, 0, 0);
  if (version_.major < 3) ADD_FAILURE() << "extended_error() (59h) asked under DOS 2";
  answer(c.call, extended_error_);
  return extended_error_;
}

void SimulatedMachine::disk_reset() {
  begin(Operation::DiskReset, 0, 0);
  ++disk_resets_;
}

std::optional<tandifex::FileIdentity> SimulatedMachine::file_identity(uint16_t handle) {
  const Begun c = begin(Operation::FileIdentity, handle, 0);
  const OpenHandle* entry = handle_entry(handle);
  if (entry == nullptr) return std::nullopt;
  // CON read and standard input have the identity of the file behind them.
  std::shared_ptr<FileNode> node = entry->node;
  if (entry->kind == HandleKind::StandardInput ||
      (entry->kind == HandleKind::Con && !entry->can_write)) {
    node = standard_input_file_;
  }
  if (!node) return std::nullopt;
  answer(c.call, static_cast<uint32_t>(node->id));
  return tandifex::FileIdentity{static_cast<uint64_t>(node->drive), node->id};
}

uint8_t SimulatedMachine::current_drive() {
  const Begun c = begin(Operation::CurrentDrive, 0, 0);
  const auto drive = static_cast<uint8_t>(disk_.current_drive() - 'A');
  answer(c.call, drive);
  return drive;
}

DosResult<std::string> SimulatedMachine::current_directory(uint8_t drive_number) {
  const Begun c = begin(Operation::CurrentDirectory, drive_number, 0);
  if (c.arm != nullptr) return inject(c.call, *c.arm);
  // 0 asks for the current drive, 1 for A.
  const char letter =
      drive_number == 0 ? disk_.current_drive() : static_cast<char>('A' + drive_number - 1);
  if (drive_number > 26 || !disk_.has_drive(letter)) {
    return refuse(c.call, dos_error::INVALID_DRIVE, dos_error::INVALID_DRIVE);
  }
  return disk_.current_directory(letter);
}

}  // namespace tandifex

namespace tandifex {}  // namespace tandifex
