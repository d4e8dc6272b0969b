// The machine under the tool when it runs on Windows: DOS services met with
// the Win32 API. The drives are Windows's own, the current drive and
// directory the process's; resolved DOS names go to the file API as they
// are, in the OEM code page as DOS programs' names do, and Windows finds
// them, short names included. DOS's own device names open the Windows
// devices; the screen is the console window on standard output.
//
// DOS handle numbers are small numbers of this platform's own: 0 to 2 are
// standard input, output and error, and every file or device opened gets
// the lowest free number from 5 up, as DOS hands them out after its five
// predefined handles.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/memory_blocks.h"
#include "platform/platform.h"
#include "platform/windows/windows_answers.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_serial.h"

namespace tandifex {

// True when drive `letter` (A to Z, either case) is one Windows has: a
// logical drive with a root directory behind it.
bool windows_drive_exists(char letter);

// True when a current directory as Windows gives it has a DOS form: it
// starts with a drive letter and a colon (a network path, \\server\share,
// has none).
bool has_dos_drive(std::string_view directory);

class WindowsPlatform final : public Platform {
 public:
  // Switches the file API to the OEM code page for this process.
  WindowsPlatform();
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  DosVersion dos_version() override { return {5, 0}; }
  uint16_t resize_program_memory(uint16_t paragraphs) override { return paragraphs; }
  std::byte* allocate(std::size_t bytes) override;
  void release(std::byte* memory) override;
  DosResult<uint16_t> allocate_block(uint16_t paragraphs) override;
  DosStatus free_block(uint16_t segment) override;
  [[noreturn]] void terminate(uint8_t exit_code) override;
  [[noreturn]] void terminate_without_code() override;
  void set_error_line(std::string_view line) override;

  // The memory behind a segment from allocate_block(), nullptr for any other.
  std::byte* block_memory(uint16_t segment);

  bool break_check() override { return false; }
  void set_break_check(bool /*on*/) override {}
  uint32_t interrupt_vector(uint8_t /*number*/) override { return 0; }
  void set_interrupt_vector(uint8_t /*number*/, uint32_t /*address*/) override {}
  uint32_t read_far_dword(uint16_t /*segment*/, uint16_t /*offset*/) override { return 0; }
  void write_far_dword(uint16_t /*segment*/, uint16_t /*offset*/, uint32_t /*value*/) override {}
  // Of low memory only the BIOS data area's serial port addresses mean
  // something here: they tell whether COM1 or COM2 opens.
  uint16_t read_far_word(uint16_t segment, uint16_t offset) override {
    if (segment != BIOS_DATA_SEGMENT || (offset != 0 && offset != 2)) return 0;
    return windows_serial_port_address(static_cast<uint8_t>(offset / 2 + 1));
  }
  void mask_timer_interrupt(bool /*masked*/) override {}

  DosResult<uint16_t> device_information(uint16_t handle) override;
  DosStatus set_device_information(uint16_t handle, uint16_t information) override;
  void direct_console_output(uint8_t byte) override;
  uint8_t flush_and_read_key() override { return console_.flush_and_read_key(); }

  VideoState video_state() override { return console_.video_state(); }
  void set_video_mode(uint8_t /*mode*/) override { console_.set_video_mode(); }
  CursorState cursor() override { return console_.cursor(); }
  void set_cursor_position(uint8_t row, uint8_t column) override {
    console_.set_cursor_position(row, column);
  }
  void set_cursor_shape(uint16_t shape) override { console_.set_cursor_shape(shape); }
  void write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                         uint8_t attribute) override {
    console_.write_cell(row, column, character, attribute);
  }
  void scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) override {
    console_.scroll_up(top, bottom, attribute);
  }

  uint8_t current_drive() override;
  DosResult<std::string> current_directory(uint8_t drive_number) override;
  DosResult<uint16_t> open_file(std::string_view name, uint8_t access) override;
  DosResult<uint16_t> create_file(std::string_view name, uint16_t attributes) override;
  DosStatus close_handle(uint16_t handle) override;
  DosResult<uint16_t> read_handle(uint16_t handle, std::byte* into, uint16_t count) override;
  DosResult<uint16_t> write_handle(uint16_t handle, const std::byte* from, uint16_t count) override;
  uint16_t extended_error() override { return extended_error_; }
  void disk_reset() override {}
  std::optional<FileIdentity> file_identity(uint16_t handle) override;

  DosResult<uint16_t> serial_open(uint8_t port, const SerialSettings& settings,
                                  uint16_t buffer_segment) override {
    return serial_.open(port, settings, block_memory(buffer_segment));
  }
  DosResult<uint16_t> serial_received(uint16_t port_handle) override {
    return serial_.received(port_handle);
  }
  DosResult<uint8_t> serial_read_byte(uint16_t port_handle) override {
    return serial_.read_byte(port_handle);
  }
  DosStatus serial_send_byte(uint16_t port_handle, uint8_t byte) override {
    return serial_.send_byte(port_handle, byte);
  }
  DosStatus serial_close(uint16_t port_handle) override { return serial_.close(port_handle); }

 private:
  struct Entry {
    bool in_use = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool owned = false;              // closed by close_handle (not a standard handle)
    bool opened_as_console = false;  // opened by the name CON
    bool nul = false;                // opened by the name NUL
    bool query_only = false;         // opened to tell the file's identity only
  };

  DosFault refuse(uint16_t code);
  DosFault refuse(uint16_t code, uint16_t extended);
  DosFault fail(DWORD error, const WindowsErrorContext& context);
  Entry* entry_of(uint16_t handle);
  bool is_character_device(const Entry& entry) const;
  DosResult<uint16_t> add_handle(const Entry& entry);
  DosResult<uint16_t> open_device(DosDevice device, uint8_t access);
  // A sharing conflict with a file this process holds itself: answers a
  // handle that can only tell the file's identity, so that the caller finds
  // the two names of one file, instead of the conflict.
  std::optional<uint16_t> own_sharing_conflict(const std::string& name);

  uint16_t extended_error_ = 0;
  std::vector<Entry> handles_;
  // The standard error the process was started with; the line for it, and
  // its length, kept for the end.
  HANDLE standard_error_ = nullptr;
  std::array<char, 1024> error_line_{};
  std::size_t error_line_size_ = 0;
  MemoryBlocks blocks_;
  WindowsConsole console_;
  WindowsSerialPorts serial_;
};

}  // namespace tandifex
