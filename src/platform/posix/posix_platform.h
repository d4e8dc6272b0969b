// The machine under the tool when it runs on Linux: DOS services met with
// POSIX calls. The jobs are split by file: posix_names maps DOS names onto
// host paths, posix_terminal is the screen and the keyboard, posix_serial the
// serial line driver, posix_errors the one table from errno to DOS answers;
// this class keeps the handles and files, and HostBase what every host shares.
//
// Files are opened in DOS's compatibility sharing, kept between processes by
// an advisory lock on the open file: a file open for writing is held
// exclusively, one open for reading shared. A second process's conflicting
// open is refused as DOS refuses a sharing violation (5, extended 20h); the
// opens of one process never conflict with each other, as under DOS.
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
#include "platform/host_base.h"
#include "platform/platform.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_names.h"
#include "platform/posix/posix_serial.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/read_ahead.h"
#include "platform/posix/write_behind.h"

namespace tandifex {

class PosixPlatform final : public HostBase {
 public:
  // Ignores SIGPIPE and SIGXFSZ, so that a write to a closed pipe or beyond
  // the file-size limit fails (EPIPE, EFBIG) and is answered like any other
  // failed write instead of ending the process.
  PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  [[noreturn]] void terminate(uint8_t exit_code) override;
  [[noreturn]] void terminate_without_code() override;

  // The host calls under the write-behind of files opened from now on; a
  // test puts scripted ones here to fail a write-out.
  void set_write_behind_calls(const WriteBehind::HostCalls& calls) { write_behind_calls_ = &calls; }

  DosResult<uint16_t> device_information(uint16_t handle) override;
  DosStatus set_device_information(uint16_t handle, uint16_t information) override;
  void direct_console_output(uint8_t byte) override;
  uint8_t flush_and_read_key() override { return PosixTerminal::flush_and_read_key(); }

  VideoState video_state() override { return terminal_.video_state(); }
  void set_video_mode(uint8_t /*mode*/) override { terminal_.set_video_mode(); }
  CursorState cursor() override { return terminal_.cursor(); }
  void set_cursor_position(uint8_t row, uint8_t column) override {
    terminal_.set_cursor_position(row, column);
  }
  // The cursor shape is left alone, and attribute 07h is the terminal's
  // default: no colour codes are sent.
  void set_cursor_shape(uint16_t /*shape*/) override {}
  void write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                         uint8_t /*attribute*/) override {
    terminal_.write_cell(row, column, character);
  }
  void scroll_up(uint8_t /*top*/, uint8_t /*bottom*/, uint8_t /*attribute*/) override {
    terminal_.scroll_up();
  }

  uint8_t current_drive() override { return 2; }
  DosResult<std::string> current_directory(uint8_t drive_number) override;
  DosResult<uint16_t> open_file(std::string_view name, uint8_t access) override;
  DosResult<uint16_t> create_file(std::string_view name, uint16_t attributes) override;
  DosStatus close_handle(uint16_t handle) override;
  DosResult<uint16_t> read_handle(uint16_t handle, std::byte* into, uint16_t count) override;
  DosResult<uint16_t> write_handle(uint16_t handle, const std::byte* from, uint16_t count) override;
  std::optional<FileIdentity> file_identity(uint16_t handle) override;

 private:
  // What the host keeps of a handle it opened.
  struct OpenFile {
    uint8_t access = open_access::READ_ONLY;
    // Opened by the name CON: a character device whatever standard input or
    // output is, so that 1Ah is data there.
    bool console = false;
    // CON read from a terminal, where Enter must give CR.
    bool typed = false;
    std::optional<FileIdentity> identity;
    // Whether the descriptor is a character device, where fstat answered at
    // the open: what an open descriptor is never changes, so the calls that
    // ask it again take it from here.
    std::optional<bool> character_device;

    void describe(const struct stat& status) {
      identity = posix_files::identity_from(status);
      character_device = S_ISCHR(status.st_mode);
    }
    // A regular file being read, and CON from a pipe or a file, are read in
    // large blocks.
    std::unique_ptr<ReadAhead> read_ahead;
    // A regular file being written gathers its writes into reserved space.
    std::unique_ptr<WriteBehind> write_behind;
  };

  // The answer of the one errno table, with the extended error set from it.
  HostErrorAnswer answer_for(int error, const HostErrorContext& context);
  DosFault fail(int error, const HostErrorContext& context);
  DosResult<uint16_t> handle_for(int fd, OpenFile file);
  // read_handle() for more than one byte.
  [[gnu::noinline]] DosResult<uint16_t> read_handle_from_block(uint16_t handle, std::byte* into,
                                                               uint16_t count);
  // read_handle() past its fast paths: the look-up of the read-ahead, the
  // plain read, and every failure. Kept out of line, as is its writing
  // counterpart, so that the fast paths need no frame of their own.
  [[gnu::noinline]] DosResult<uint16_t> read_handle_directly(uint16_t handle, std::byte* into, uint16_t count);
  // write_handle() past its fast path: the look-up, the write-behind's
  // offer, the cut, the write through and every failure.
  [[gnu::noinline]] DosResult<uint16_t> write_handle_directly(uint16_t handle, const std::byte* from, uint16_t count);
  // Writes out every write-behind and gives back what was read ahead of
  // standard input, before the process ends: the exit status to end with.
  uint8_t settle_host_buffers(uint8_t exit_code);
  void write_error_line();
  DosResult<uint16_t> open_device(DosDevice device, int flags);
  DosResult<uint16_t> open_mapped(std::string_view name, uint8_t access);
  DosResult<uint16_t> create_mapped(std::string_view name);
  // The host path of a DOS name, or the refusal DOS gives for it.
  DosResult<HostName> map_name(std::string_view name, NameUse use);
  // Takes the compatibility-sharing lock on a file just opened; a refusal
  // when another process holds the file in a way that excludes this open.
  DosStatus take_sharing_lock(int fd, bool exclusive);
  bool holds_file(const FileIdentity& identity) const;
  // Whether `handle` is a character device: from the open for the handles
  // the host opened, else by asking.
  bool is_character_device(uint16_t handle) const;

  PosixTerminal terminal_;
  // /dev/null's device number, to report NUL's device bit.
  std::optional<dev_t> null_device_;
  // Whether descriptor 2 was open when the process started: if it was not,
  // a file the tool opens may have taken it, and it is never written to.
  bool standard_error_open_ = false;
  std::map<uint16_t, OpenFile> open_files_;
  // The read-ahead that served the last read and the write-behind that took
  // the last write, so that the next read or write on the same handle that
  // the block can answer skips the look-up; cleared whenever a handle opens
  // or closes. Where no read-ahead served it, an empty one stands in, whose
  // block answers no read: the one-byte read then needs no test for one.
  uint16_t last_read_handle_ = 0;
  ReadAhead no_read_ahead_{-1};
  ReadAhead* last_read_ahead_ = &no_read_ahead_;
  uint16_t last_write_handle_ = 0;
  WriteBehind* last_write_behind_ = nullptr;
  const WriteBehind::HostCalls* write_behind_calls_ = &WriteBehind::SYSTEM_CALLS;
};

}  // namespace tandifex
