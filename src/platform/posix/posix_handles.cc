// PosixPlatform's reads, writes and closes of the handles it keeps: reads
// through the read-ahead with their one-byte fast path, writes through the
// write-behind, the cut by a write of 0 bytes, and the close that settles
// both.
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_files.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"

namespace tandifex {

using posix_files::identity_of;

DosStatus PosixPlatform::close_handle(uint16_t handle) {
  const bool character_device = is_character_device(handle);
  last_read_ahead_ = &no_read_ahead_;
  last_write_behind_ = nullptr;
  // What the program was told is written goes out before the close; a
  // failure then is the close's to report.
  int write_out_error = 0;
  if (auto file = open_files_.find(handle); file != open_files_.end()) {
    if (file->second.write_behind) write_out_error = file->second.write_behind->finish();
    if (file->second.read_ahead) file->second.read_ahead->give_back();
    open_files_.erase(file);
  }
  // After EINTR the descriptor is gone all the same on Linux.
  if (::close(handle) != 0 && errno != EINTR) {
    return fail(errno, {HostOperation::Close, false, character_device});
  }
  if (write_out_error != 0) return fail(write_out_error, {HostOperation::Close, false, false});
  return Done{};
}

namespace {
// The answer to a one-byte read, copied whole: built in place, its fields
// would be stored one by one and loaded back as a whole, a stall (failed
// store forwarding) that costs more than serving the byte.
const DosResult<uint16_t> ONE_BYTE_READ = uint16_t{1};
}  // namespace

DosResult<uint16_t> PosixPlatform::read_handle(uint16_t handle, std::byte* into, uint16_t count) {
  // A CON read from a pipe comes one byte at a time: while the last
  // read-ahead has bytes for the same handle, nothing else is done. Only
  // handles open for reading have a read-ahead.
  if (count == 1 && last_read_handle_ == handle && last_read_ahead_->take_byte(into)) {
    return ONE_BYTE_READ;
  }
  return read_handle_from_block(handle, into, count);
}

// A file's 512-byte reads the same way, while the block has their bytes. A
// function of its own: within read_handle it made the one-byte answer go
// through memory.
DosResult<uint16_t> PosixPlatform::read_handle_from_block(uint16_t handle, std::byte* into,
                                                          uint16_t count) {
  if (count > 1 && last_read_handle_ == handle && last_read_ahead_->take_bytes(into, count)) {
    return count;
  }
  return read_handle_directly(handle, into, count);
}

DosResult<uint16_t> PosixPlatform::read_handle_directly(uint16_t handle, std::byte* into,
                                                        uint16_t count) {
  const auto file = open_files_.find(handle);
  const bool known = file != open_files_.end();
  // DOS refuses a read on a handle opened for writing only.
  if (known && file->second.access == open_access::WRITE_ONLY) {
    return refuse(dos_error::ACCESS_DENIED);
  }
  if (count == 0) return uint16_t{0};
  ReadAhead* const ahead = known ? file->second.read_ahead.get() : nullptr;
  last_read_ahead_ = ahead != nullptr ? ahead : &no_read_ahead_;
  last_read_handle_ = handle;
  ssize_t got;
  if (ahead != nullptr) {
    got = ahead->read(into, count);
    if (got == 1) return ONE_BYTE_READ;
  } else if (known && file->second.typed) {
    got = PosixTerminal::read_typed(handle, into, count);
  } else {
    got = posix_io::read_retrying(handle, into, count);
  }
  if (got < 0) {
    const int error = errno;
    return fail(error, {HostOperation::Read, false, is_character_device(handle)});
  }
  return static_cast<uint16_t>(got);
}

DosResult<uint16_t> PosixPlatform::write_handle(uint16_t handle, const std::byte* from,
                                                uint16_t count) {
  // A write the last write-behind can hold in its block and its reserved
  // space is held there with nothing else done; any other goes the long way.
  if (last_write_behind_ != nullptr && last_write_handle_ == handle && count != 0 &&
      last_write_behind_->hold(from, count)) {
    return count;
  }
  return write_handle_directly(handle, from, count);
}

DosResult<uint16_t> PosixPlatform::write_handle_directly(uint16_t handle, const std::byte* from,
                                                         uint16_t count) {
  const auto file = open_files_.find(handle);
  // DOS refuses a write on a handle opened for reading only.
  if (file != open_files_.end() && file->second.access == open_access::READ_ONLY) {
    return refuse(dos_error::ACCESS_DENIED);
  }
  WriteBehind* behind = file != open_files_.end() ? file->second.write_behind.get() : nullptr;
  last_write_behind_ = behind;
  last_write_handle_ = handle;
  if (behind != nullptr && count != 0) {
    switch (behind->offer(from, count)) {
      case WriteBehind::Offer::Held:
        return count;
      case WriteBehind::Offer::Failed:
        return fail(behind->failure(), {HostOperation::Write, false, false});
      case WriteBehind::Offer::WriteThrough:
        break;
    }
  }
  if (count == 0) {
    // The cut comes after every byte written before it.
    if (behind != nullptr) {
      if (const int error = behind->write_out(); error != 0) {
        return fail(error, {HostOperation::Write, false, false});
      }
    }
    // DOS sets a file's length to its position; a device or a pipe has no
    // length to set.
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (position < 0 || is_character_device(handle)) return uint16_t{0};
    if (posix_io::set_length_retrying(handle, position) != 0) {
      return fail(errno, {HostOperation::Write, false, false});
    }
    if (behind != nullptr) behind->length_set();
    return uint16_t{0};
  }
  uint16_t done = 0;
  while (done < count) {
    const ssize_t written = ::write(handle, from + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Only a failure asks what the handle is: every write would pay for it.
      const int error = written < 0 ? errno : ENOSPC;
      const HostErrorAnswer answer =
          answer_for(error, {HostOperation::Write, false, is_character_device(handle)});
      if (answer.short_write) return done;
      return answer.fault;
    }
    done = static_cast<uint16_t>(done + written);
  }
  return done;
}

std::optional<FileIdentity> PosixPlatform::file_identity(uint16_t handle) {
  // What a descriptor is open on never changes: the open's answer stands.
  if (const auto file = open_files_.find(handle);
      file != open_files_.end() && file->second.identity) {
    return file->second.identity;
  }
  return identity_of(handle);
}

}  // namespace tandifex
