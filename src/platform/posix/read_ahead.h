// Reads of a regular file served from large blocks read ahead of them.
//
// The tool reads its source 512 bytes at a time, as DOS programs do; on the
// host each of those reads would be a system call of its own. A ReadAhead
// reads the file a block at a time and hands the small reads out of the
// block, giving the bytes, counts and end of file that reading the file
// directly gives (for a file that nothing else changes meanwhile).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tandifex {

// The host's blocks of file data (read ahead, written behind) start on a
// page and are whole pages long: the kernel copies between the page cache
// and such a block several times faster than into one that starts anywhere
// else in a page.
inline constexpr std::size_t HOST_PAGE_SIZE = 4096;
inline std::size_t whole_host_pages(std::size_t bytes) {
  return (bytes + HOST_PAGE_SIZE - 1) / HOST_PAGE_SIZE * HOST_PAGE_SIZE;
}

class ReadAhead {
 public:
  // Large enough that the system calls cost little beside the copying, small
  // enough to stay in the processor's cache and in the tool's few MiB.
  static constexpr std::size_t BLOCK_SIZE = 128 * 1024;
  // The first reads ask less, so that a small file's bytes pass through
  // few of the block's pages: a page the process meets for the first time
  // costs a fault (some 3 us under a virtual machine), and a 164 KB file
  // read into 32 KiB met 8 pages where 128 KiB reads met 32. Each size
  // serves READS_PER_SIZE reads before the next read asks twice as much.
  static constexpr std::size_t FIRST_READ = 32 * 1024;
  static constexpr int READS_PER_SIZE = 8;

  // Reads the open descriptor `fd`, which stays the caller's to close.
  explicit ReadAhead(int fd, std::size_t block_size = BLOCK_SIZE);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // As read(2) on the file: up to `count` bytes, fewer only at the end of
  // the file, 0 at the end; -1 with errno when the file cannot be read and
  // nothing was delivered.
  ssize_t read(std::byte* into, std::size_t count) {
    if (count == 1 && take_byte(into)) return 1;
    return read_more(into, count);
  }

  // One byte at a time is how a character device is read: a byte already in
  // the block is handed out inline; false when the block has none left.
  bool take_byte(std::byte* into) {
    if (next_ == end_) return false;
    *into = *next_++;
    return true;
  }

  // A read the block can answer whole, as most of a file's reads are: its
  // bytes copied out with no further bookkeeping; false, having taken
  // nothing, when the block holds fewer than `count` bytes.
  bool take_bytes(std::byte* into, std::size_t count) {
    if (static_cast<std::size_t>(end_ - next_) < count) return false;
    std::memcpy(into, next_, count);
    next_ += count;
    return true;
  }

  // Seeks the file back over what was read ahead and not handed out, so
  // that its offset ends where the reads ended: for a descriptor shared
  // with another process, such as standard input. A pipe cannot take bytes
  // back; for one this does nothing.
  void give_back();

 private:
  struct FreeMemory {
    void operator()(std::byte* memory) const { std::free(memory); }
  };

  ssize_t read_more(std::byte* into, std::size_t count);
  // Reads the next block; the answer of read(2).
  ssize_t refill();

  int fd_;
  // What each read asks, from FIRST_READ up to `largest_`, the block's size.
  std::size_t block_size_;
  std::size_t largest_;
  int reads_at_size_ = 0;
  // Taken at the first read; without it the reads go to the file directly.
  std::unique_ptr<std::byte, FreeMemory> block_;
  bool block_tried_ = false;
  // The block's bytes not yet handed out: as pointers, not counts, so that
  // handing out one byte is a compare, a load and a store.
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
};

}  // namespace tandifex
