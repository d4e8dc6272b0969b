// Writes to a regular file gathered into large blocks, without ever
// acknowledging a byte the disk has no room for.
//
// The tool writes its output 512 bytes at a time, as DOS programs do; on the
// host each of those writes would be a system call of its own. A WriteBehind
// holds the small writes in a block and writes the block out when it is full,
// but only while it holds disk space for every byte it holds: it reserves
// space ahead of the writes (fallocate with FALLOC_FL_KEEP_SIZE, so the file's
// length does not change) a step at a time. When a reservation is refused
// (the disk or the quota is full, the file-size limit is near, the file
// system cannot reserve) it writes out what it holds and from then on lets
// every write go through to the file as it comes, so that a full disk cuts
// the file exactly where writing through would have cut it.
//
// A write-out can still fail after its bytes were acknowledged (EIO). The
// failure is answered to the next call that writes out: the write that finds
// the block full, the cut, the close, or the program's end.
//
// A signal that ends the program and can be caught (HUP, INT, QUIT, TERM,
// USR1, USR2, ALRM, VTALRM, PROF, XCPU, POLL, PWR, STKFLT and the real-time
// signals, where they are not ignored or caught already) finds every held
// byte written out and the reservation given back before the program ends
// by it, so that an interrupted run leaves what writing through would have
// left. The handlers are in place only while the write-behind holds bytes
// or space, and those signals are held back while a reservation or a
// write-out is under way: one that comes then is taken as soon as the step
// is done, with the block and the reservation in a state it can settle.
// The faults a program causes itself (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS)
// are left alone: memory may be spoilt then, and writing it out could store
// garbage in the file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tandifex {

class WriteBehind {
 public:
  // Past 256 KiB a larger block saves the tool's output no time, and the
  // block's pages count in the tool's few MiB.
  static constexpr std::size_t BLOCK_SIZE = 256 * 1024;
  // Space is reserved in steps that start at one page and double up to
  // 1 MiB: a small file pays for little more than it takes (a reservation
  // on tmpfs allocates and clears every page, and ext4 gives back a step's
  // unused blocks at the close, at a cost that grows with them), a large
  // one makes few calls, and little is ever held beyond what the file will
  // take.
  static constexpr off_t FIRST_RESERVE_STEP = 4 * 1024;
  static constexpr off_t RESERVE_STEP = 1024 * 1024;

  // The host calls a WriteBehind makes, so that a test can refuse a
  // reservation or fail a write-out at a chosen point. Each answers as the
  // system call does (0 or a count, -1 with errno).
  struct HostCalls {
    int (*reserve)(int fd, off_t offset, off_t length);
    ssize_t (*write)(int fd, const void* from, std::size_t count);
    // Sets the length (ftruncate); also gives back reserved space beyond it.
    int (*set_length)(int fd, off_t length);
  };
  static const HostCalls SYSTEM_CALLS;

  enum class Offer : unsigned char {
    Held,          // acknowledged: the bytes are in the block, in reserved space
    WriteThrough,  // nothing held: the caller writes these bytes to the file itself
    Failed,        // a write-out failed; failure() says how, nothing of these bytes taken
  };

  // Writes to the open descriptor `fd`, at its current offset; the
  // descriptor stays the caller's to close. Steps grow to `reserve_step`.
  explicit WriteBehind(int fd, std::size_t block_size = BLOCK_SIZE,
                       off_t reserve_step = RESERVE_STEP, const HostCalls& calls = SYSTEM_CALLS);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // A write of `count` bytes (1 or more) that the program makes.
  Offer offer(const std::byte* from, std::size_t count);

  // A write the block and the space already reserved can take whole, as
  // most writes are: held as offer holds it, with nothing else to do; false,
  // having taken nothing, when offer has more to do (or refuses).
  bool hold(const std::byte* from, std::size_t count) {
    if (through_ || !block_ || count > block_size_ - fill_ ||
        start_ + static_cast<off_t>(fill_ + count) > reserved_end_) {
      return false;
    }
    take(from, count);
    return true;
  }

  // Writes out what the block holds, so that the file's offset is where the
  // program's writes ended: 0, or the errno of a failed write-out (after
  // which every write goes through).
  int write_out();

  // After the caller has set the file's length at its offset (the cut): the
  // space reserved beyond went with it.
  void length_set();

  // Writes out and gives back reserved space beyond the file's end, as at a
  // close or at the program's end: 0 or the errno of the first failure.
  int finish();

  // The errno behind the last Failed offer.
  int failure() const { return failure_; }

  bool writing_through() const { return through_; }

  // From the signal handler, which never runs inside a reservation or a
  // write-out: writes out what is held and gives back the reservation.
  // Only async-signal-safe calls.
  void settle_after_signal();

 private:
  // Holds back the signals that settle a write-behind for as long as it
  // lives, so that none lands inside a reservation or a write-out.
  class Busy {
   public:
    Busy();
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    bool blocked_ = false;
    sigset_t was_;
  };

  struct FreeMemory {
    void operator()(std::byte* memory) const { std::free(memory); }
  };

  // Copies a write into the block, which has room for it in reserved space.
  void take(const std::byte* from, std::size_t count) {
    std::memcpy(block_.get() + fill_, from, count);
    // A signal handler that sees the new count sees the bytes too.
    std::atomic_signal_fence(std::memory_order_release);
    fill_ += count;
  }
  // Reserves the next step; false when the host refuses it.
  bool reserve_step();
  // Writes out, gives back what is reserved beyond the end, and writes
  // through from now on; 0 or the errno of the write-out.
  int stop_holding();
  // What stop_holding and finish share: writes out, gives back the space
  // beyond the end and lets the handlers go; 0 or the first errno. Then
  // either writes through from now on or keeps holding the writes to come.
  enum class Then : unsigned char { WriteThrough, KeepHolding };
  int write_out_and_give_back(Then then);
  int give_back_reservation();
  // The signal handlers are needed from the first reservation until the
  // write-behind holds nothing any more.
  void claim_handlers();
  void release_handlers();

  int fd_;
  std::size_t block_size_;
  off_t reserve_step_;
  off_t max_reserve_step_;
  const HostCalls& calls_;
  std::unique_ptr<std::byte, FreeMemory> block_;
  std::size_t fill_ = 0;
  // The file offset of the block's first byte.
  off_t start_ = 0;
  // Space is held for the file up to this offset.
  off_t reserved_end_ = 0;
  // Space beyond the final length is given back only where some may have
  // been reserved (a refused reservation may have taken part of its step).
  bool reserved_any_ = false;
  bool through_ = false;
  bool claimed_handlers_ = false;
  int failure_ = 0;
};

}  // namespace tandifex
