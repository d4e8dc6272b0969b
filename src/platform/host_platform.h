// The machine under the tool when it runs on Linux: DOS services met with
// POSIX calls. One drive, C:, whose root is the host's root directory; DOS
// names are mapped back onto host entries one component at a time; DOS's own
// device names open the host devices; the screen is the terminal on standard
// output, written to in sequence and never queried or cleared.
//
// Every failed host call is answered through dos_answer_for_errno(), so the
// whole translation from errno to DOS answers stands in one table.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/dos_names.h"
#include "platform/host_serial.h"
#include "platform/platform.h"
#include "platform/read_ahead.h"
#include "platform/write_behind.h"

namespace tandifex {

// The host call that failed, which decides what DOS would have answered.
enum class HostOperation : uint8_t {
  Open,        // opening or creating a file by a mapped name
  OpenDevice,  // opening the host device behind a DOS device name
  Read,
  Write,  // writing, or setting the length by a write of 0 bytes
  Close,
  Other,  // a handle query (device information, identity)
};

struct HostErrorContext {
  HostOperation operation = HostOperation::Open;
  // Open: the failing component is the last one of the name, not a directory.
  bool last_component = true;
  // Read, Write, Close: the handle is a character device.
  bool character_device = false;
};

struct HostErrorAnswer {
  // ENOSPC and friends during a write: no fault; the write answers the count
  // it got through, as DOS does when the disk fills.
  bool short_write = false;
  DosFault fault{};
  // What 59h answers afterwards (13h plus the code for a critical error).
  uint16_t extended = 0;
  bool operator==(const HostErrorAnswer&) const = default;
};

// The one translation of a host errno into the DOS answer for the same
// situation. Errors with no DOS counterpart answer 5, access denied.
HostErrorAnswer dos_answer_for_errno(int error, const HostErrorContext& context);

// The host device that a DOS device name other than CON and NUL opens:
// AUX and COM1 the path in $TANDIFEX_COM1 (default /dev/ttyS0), COM2 the one
// in $TANDIFEX_COM2 (default /dev/ttyS1), COM3 and COM4 /dev/ttyS2 and
// /dev/ttyS3, PRN and LPT1 to LPT3 /dev/lp0 to /dev/lp2. (CON answers the
// terminal, /dev/tty, and NUL /dev/null, though opening CON takes standard
// input or output instead.)
std::string host_device_path(DosDevice device);

class HostPlatform final : public Platform {
 public:
  // Ignores SIGPIPE, so that a write to a closed pipe fails with EPIPE and is
  // answered like any other failed write instead of ending the process, and
  // SIGXFSZ, so that the file-size limit gives a short write as a full disk
  // does.
  HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  DosVersion dos_version() override { return {5, 0}; }
  uint16_t resize_program_memory(uint16_t paragraphs) override { return paragraphs; }
  std::byte* allocate(std::size_t bytes) override;
  void release(std::byte* memory) override;
  DosResult<uint16_t> allocate_block(uint16_t paragraphs) override;
  DosStatus free_block(uint16_t segment) override;
  [[noreturn]] void terminate(uint8_t exit_code) override;
  [[noreturn]] void terminate_without_code() override;

  // The memory behind a segment from allocate_block(), nullptr for any other.
  std::byte* block_memory(uint16_t segment);

  // The host calls under the write-behind of files opened from now on; a
  // test puts scripted ones here to fail a write-out.
  void set_write_behind_calls(const WriteBehind::HostCalls& calls) { write_behind_calls_ = &calls; }

  bool break_check() override { return false; }
  void set_break_check(bool /*on*/) override {}
  uint32_t interrupt_vector(uint8_t /*number*/) override { return 0; }
  void set_interrupt_vector(uint8_t /*number*/, uint32_t /*address*/) override {}
  uint32_t read_far_dword(uint16_t /*segment*/, uint16_t /*offset*/) override { return 0; }
  void write_far_dword(uint16_t /*segment*/, uint16_t /*offset*/, uint32_t /*value*/) override {}
  // Of low memory only the BIOS data area's serial port addresses mean
  // something here: they tell whether the host device of COM1 or COM2 is a
  // terminal.
  uint16_t read_far_word(uint16_t segment, uint16_t offset) override {
    if (segment != BIOS_DATA_SEGMENT || (offset != 0 && offset != 2)) return 0;
    return host_serial_port_address(static_cast<uint8_t>(offset / 2 + 1));
  }
  void mask_timer_interrupt(bool /*masked*/) override {}

  DosResult<uint16_t> device_information(uint16_t handle) override;
  DosStatus set_device_information(uint16_t handle, uint16_t information) override;
  void direct_console_output(uint8_t byte) override;
  uint8_t flush_and_read_key() override;

  VideoState video_state() override;
  void set_video_mode(uint8_t mode) override;
  CursorState cursor() override;
  void set_cursor_position(uint8_t row, uint8_t column) override;
  void set_cursor_shape(uint16_t /*shape*/) override {}
  void write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                         uint8_t attribute) override;
  void scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) override;

  uint8_t current_drive() override { return 2; }
  DosResult<std::string> current_directory(uint8_t drive_number) override;
  DosResult<uint16_t> open_file(std::string_view name, uint8_t access) override;
  DosResult<uint16_t> create_file(std::string_view name, uint16_t attributes) override;
  DosStatus close_handle(uint16_t handle) override;
  DosResult<uint16_t> read_handle(uint16_t handle, std::byte* into, uint16_t count) override;
  DosResult<uint16_t> write_handle(uint16_t handle, const std::byte* from,
                                   uint16_t count) override;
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
  struct FreeMemory {
    void operator()(std::byte* memory) const { std::free(memory); }
  };

  DosFault refuse(uint16_t code);
  DosFault refuse(uint16_t code, uint16_t extended);
  DosFault fail(int error, const HostErrorContext& context);
  DosResult<uint16_t> handle_for(int fd);
  // read_handle() past its one-byte fast path: the look-up of the
  // read-ahead, the plain read, and every failure.
  DosResult<uint16_t> read_handle_directly(uint16_t handle, std::byte* into, uint16_t count);
  DosResult<uint16_t> open_device(DosDevice device, int flags);
  // Writes to the terminal on standard output; failures are not the
  // screen's to report.
  static void write_terminal(std::string_view bytes);
  // Writes out every write-behind and gives back what was read ahead of
  // standard input, before the process ends: the exit status to end with.
  uint8_t settle_host_buffers(uint8_t exit_code);

  uint16_t extended_error_ = 0;
  // Where the terminal's cursor stands, as far as this program has moved it.
  uint8_t cursor_row_ = 0;
  uint8_t cursor_column_ = 0;
  // /dev/null's device number, to report NUL's device bit.
  std::optional<dev_t> null_device_;
  // Handles opened by the name CON: a character device whatever standard
  // input or output is, so that 1Ah is data there.
  std::set<uint16_t> console_handles_;
  // The regular files open for reading, each with its read-ahead.
  std::map<uint16_t, std::unique_ptr<ReadAhead>> read_aheads_;
  // The read-ahead that served the last read, so that a run of one-byte
  // reads skips the look-up; cleared whenever a handle opens or closes.
  uint16_t last_read_handle_ = 0;
  ReadAhead* last_read_ahead_ = nullptr;
  // The regular files open for writing, each with its write-behind.
  std::map<uint16_t, std::unique_ptr<WriteBehind>> write_behinds_;
  const WriteBehind::HostCalls* write_behind_calls_ = &WriteBehind::SYSTEM_CALLS;
  std::map<uint16_t, std::unique_ptr<std::byte, FreeMemory>> blocks_;
  uint32_t next_segment_ = 0x1000;
  HostSerialPorts serial_;
};

}  // namespace tandifex
