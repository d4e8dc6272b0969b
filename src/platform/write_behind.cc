#include "platform/write_behind.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tandifex {

namespace {

int reserve_keeping_size(int fd, off_t offset, off_t length) {
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}

ssize_t write_to(int fd, const void* from, std::size_t count) { return ::write(fd, from, count); }

int set_file_length(int fd, off_t length) { return ::ftruncate(fd, length); }

// The file-size limit, as the kernel applies it to writes (RLIMIT_FSIZE).
// A reservation does not meet it, so a block held beyond it would be cut at
// its write-out after it was acknowledged.
bool within_file_size_limit(off_t end) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(end) <= limit.rlim_cur;
}

}  // namespace

const WriteBehind::HostCalls WriteBehind::SYSTEM_CALLS = {reserve_keeping_size, write_to,
                                                          set_file_length};

WriteBehind::WriteBehind(int fd, std::size_t block_size, off_t reserve_step, const HostCalls& calls)
    : fd_(fd),
      block_size_(block_size),
      reserve_step_(std::min(FIRST_RESERVE_STEP, reserve_step)),
      max_reserve_step_(reserve_step),
      calls_(calls) {
  start_ = ::lseek(fd, 0, SEEK_CUR);
  reserved_end_ = start_;
  if (start_ < 0) through_ = true;
}

bool WriteBehind::reserve_step() {
  const off_t end = reserved_end_ + reserve_step_;
  if (!within_file_size_limit(end)) return false;
  int result;
  do {
    result = calls_.reserve(fd_, reserved_end_, reserve_step_);
  } while (result != 0 && errno == EINTR);
  // Any refusal counts: no room, no quota, the file system's own size limit,
  // or no way to reserve at all.
  if (result != 0) return false;
  reserved_end_ = end;
  reserved_any_ = true;
  reserve_step_ = std::min(reserve_step_ * 2, max_reserve_step_);
  return true;
}

WriteBehind::Offer WriteBehind::offer(const std::byte* from, std::size_t count) {
  if (through_) return Offer::WriteThrough;
  if (!block_) {
    // Taken at the first write, so that a file never written costs nothing.
    block_.reset(static_cast<std::byte*>(std::malloc(block_size_)));
    if (!block_) {
      through_ = true;
      return Offer::WriteThrough;
    }
  }
  if (count > block_size_ - fill_) {
    if (int error = write_out(); error != 0) {
      failure_ = error;
      return Offer::Failed;
    }
  }
  const off_t end = start_ + static_cast<off_t>(fill_ + count);
  while (end > reserved_end_) {
    if (!reserve_step()) {
      // Writing through from here on meets a full disk exactly where a
      // program writing through all along would have met it.
      if (int error = stop_holding(); error != 0) {
        failure_ = error;
        return Offer::Failed;
      }
      return Offer::WriteThrough;
    }
  }
  std::memcpy(block_.get() + fill_, from, count);
  fill_ += count;
  return Offer::Held;
}

int WriteBehind::write_out() {
  std::size_t done = 0;
  int error = 0;
  while (done < fill_) {
    const ssize_t written = calls_.write(fd_, block_.get() + done, fill_ - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      // Space was held for these bytes; a write that still finds none has
      // lost bytes the program was told were written, which no short count
      // can say any more: it is an I/O failure.
      if (error == ENOSPC || error == EDQUOT || error == EFBIG) error = EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  start_ += static_cast<off_t>(done);
  fill_ = 0;
  if (error != 0) {
    through_ = true;
    block_.reset();
  }
  return error;
}

void WriteBehind::length_set() {
  // Setting the length at the offset frees every block beyond it.
  reserved_end_ = start_;
}

int WriteBehind::give_back_reservation() {
  if (!reserved_any_) return 0;
  reserved_any_ = false;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return errno;
  reserved_end_ = start_;
  // The same length: only the space reserved beyond it goes.
  int result;
  do {
    result = calls_.set_length(fd_, status.st_size);
  } while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

int WriteBehind::stop_holding() {
  const int error = write_out();
  const int given_back = give_back_reservation();
  through_ = true;
  block_.reset();
  return error != 0 ? error : given_back;
}

int WriteBehind::finish() {
  const int error = write_out();
  const int given_back = give_back_reservation();
  return error != 0 ? error : given_back;
}

}  // namespace tandifex
