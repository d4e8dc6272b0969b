#include "platform/posix/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/posix_io.h"

namespace tandifex {

using posix_io::read_retrying;

ReadAhead::ReadAhead(int fd, std::size_t block_size)
    : fd_(fd), block_size_(std::min(block_size, FIRST_READ)), largest_(block_size) {}

ssize_t ReadAhead::refill() {
  if (block_size_ < largest_ && ++reads_at_size_ > READS_PER_SIZE) {
    block_size_ = std::min(block_size_ * 2, largest_);
    reads_at_size_ = 1;
  }
  const ssize_t got = read_retrying(fd_, block_.get(), block_size_);
  next_ = block_.get();
  end_ = next_ + (got > 0 ? got : 0);
  return got;
}

ssize_t ReadAhead::read_more(std::byte* into, std::size_t count) {
  if (!block_tried_) {
    // Left untouched until read into, so a small file costs only its pages.
    // On whole pages (whole_host_pages), for the kernel's copy.
    block_.reset(
        static_cast<std::byte*>(std::aligned_alloc(HOST_PAGE_SIZE, whole_host_pages(largest_))));
    block_tried_ = true;
  }
  if (!block_) return read_retrying(fd_, into, count);
  if (take_bytes(into, count)) return static_cast<ssize_t>(count);

  std::size_t done = 0;
  while (done < count) {
    if (next_ == end_) {
      // A short block is not yet the end: the file is read until it gives
      // nothing, as a direct read would see it.
      const ssize_t got = refill();
      if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      if (got == 0) break;
    }
    const std::size_t take = std::min(count - done, static_cast<std::size_t>(end_ - next_));
    std::memcpy(into + done, next_, take);
    next_ += take;
    done += take;
  }
  return static_cast<ssize_t>(done);
}

void ReadAhead::give_back() {
  if (next_ == end_) return;
  if (::lseek(fd_, -static_cast<off_t>(end_ - next_), SEEK_CUR) >= 0) next_ = end_;
}

}  // namespace tandifex
