#include "platform/posix/write_behind.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "platform/posix/posix_io.h"
#include "platform/posix/read_ahead.h"

namespace tandifex {

namespace {

// Reserving is worth its cost only while the file system has room to
// spare. Space reserved a step at a time comes in more pieces than the
// large allocations of writing through where free space is scattered, as
// it is on a nearly full disk, and a file in many pieces needs blocks to
// list them (ext4's extent index), blocks that writing through would have
// given to data. So once the free space falls below an eighth of the file
// system, or below 64 MiB, the write-behind writes through, and a disk
// that fills keeps the bytes it keeps for a program that wrote through all
// along.
constexpr unsigned long long AMPLE_ROOM = 64ull << 20;
constexpr unsigned long long AMPLE_SHARE = 8;

bool has_ample_room(int fd, off_t length) {
  struct statfs room {};
  if (::fstatfs(fd, &room) != 0) return true;
  // The counts are in fragments, where a file system tells them apart from
  // its preferred block (NFS does).
  const auto block =
      static_cast<unsigned long long>(room.f_frsize != 0 ? room.f_frsize : room.f_bsize);
  const unsigned long long free = static_cast<unsigned long long>(room.f_bavail) * block;
  const unsigned long long total = static_cast<unsigned long long>(room.f_blocks) * block;
  const unsigned long long wanted = static_cast<unsigned long long>(length);
  return free >= std::max(AMPLE_ROOM, total / AMPLE_SHARE) + wanted;
}

int reserve_keeping_size(int fd, off_t offset, off_t length) {
  if (!has_ample_room(fd, length)) {
    errno = ENOSPC;
    return -1;
  }
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}

ssize_t write_to(int fd, const void* from, std::size_t count) {
  return ::write(fd, from, count);
}

int set_file_length(int fd, off_t length) {
  return ::ftruncate(fd, length);
}

// The file-size limit, as the kernel applies it to writes (RLIMIT_FSIZE).
// A reservation does not meet it, so a block held beyond it would be cut at
// its write-out after it was acknowledged.
bool within_file_size_limit(off_t end) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(end) <= limit.rlim_cur;
}

// The write-behind the signal handler settles. The tool writes one output
// at a time; a second one alive beside it finds the slot taken and writes
// through, so that it holds nothing a signal would have to settle.
std::atomic<WriteBehind*> live{nullptr};

// Every signal that ends the process by default and can be caught, apart
// from the faults the program causes itself; the real-time signals are
// added where the handlers go in, as their range is known only then.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The signals whose handler is ours, while the live write-behind holds
// bytes or space.
sigset_t settling;
bool handlers_in_place = false;
// Nested Busy stretches block and unblock once.
int busy_depth = 0;

extern "C" void settle_and_reraise(int signal_number) {
  if (WriteBehind* behind = live.load(std::memory_order_relaxed)) behind->settle_after_signal();
  // Blocked while the handler runs; delivered as it returns, and then the
  // program ends by the signal as it would have without the handler.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

template <typename Each>
void for_each_ending_signal(Each each) {
  for (int signal_number : ENDING_SIGNALS) each(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    each(signal_number);
  }
}

// Only for a signal that would have ended the program anyway: one that the
// caller ignores (nohup, trap '' TERM) or handles stays as it is. Each is
// set and its old action read back in one call, with them all blocked, so
// that one which comes meanwhile meets the action it is left with.
void install_handlers() {
  sigset_t all;
  sigemptyset(&all);
  for_each_ending_signal([&](int signal_number) { sigaddset(&all, signal_number); });
  sigset_t was;
  ::pthread_sigmask(SIG_BLOCK, &all, &was);
  struct sigaction settle {};
  settle.sa_handler = settle_and_reraise;
  settle.sa_mask = all;
  settle.sa_flags = SA_RESTART;
  sigemptyset(&settling);
  for_each_ending_signal([&](int signal_number) {
    struct sigaction previous {};
    if (::sigaction(signal_number, &settle, &previous) != 0) return;
    if (previous.sa_handler == SIG_DFL && (previous.sa_flags & SA_SIGINFO) == 0) {
      sigaddset(&settling, signal_number);
    } else {
      ::sigaction(signal_number, &previous, nullptr);
    }
  });
  handlers_in_place = true;
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

void remove_handlers() {
  for_each_ending_signal([](int signal_number) {
    if (sigismember(&settling, signal_number) == 1) ::signal(signal_number, SIG_DFL);
  });
  sigemptyset(&settling);
  handlers_in_place = false;
}

bool register_live(WriteBehind* behind) {
  WriteBehind* none = nullptr;
  return live.compare_exchange_strong(none, behind, std::memory_order_relaxed);
}

void unregister_live(WriteBehind* behind) {
  WriteBehind* mine = behind;
  live.compare_exchange_strong(mine, nullptr, std::memory_order_relaxed);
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
  if (start_ < 0 || !register_live(this)) through_ = true;
}

WriteBehind::~WriteBehind() {
  release_handlers();
  unregister_live(this);
}

WriteBehind::Busy::Busy() {
  if (busy_depth++ == 0 && handlers_in_place) {
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &settling, &was_) == 0;
  }
}

WriteBehind::Busy::~Busy() {
  --busy_depth;
  // A signal held back meanwhile is taken here, by a handler that finds
  // the step done.
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &was_, nullptr);
}

// Only the live write-behind reserves (any other writes through from the
// start), so only it ever claims the handlers.
void WriteBehind::claim_handlers() {
  if (claimed_handlers_) return;
  claimed_handlers_ = true;
  install_handlers();
}

void WriteBehind::release_handlers() {
  if (!claimed_handlers_) return;
  claimed_handlers_ = false;
  remove_handlers();
}

void WriteBehind::settle_after_signal() {
  if (block_ != nullptr) {
    std::size_t done = 0;
    while (done < fill_) {
      const ssize_t written = calls_.write(fd_, block_.get() + done, fill_ - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
  }
  struct stat status {};
  if (reserved_any_ && ::fstat(fd_, &status) == 0) (void)calls_.set_length(fd_, status.st_size);
}

bool WriteBehind::reserve_step() {
  const off_t end = reserved_end_ + reserve_step_;
  if (!within_file_size_limit(end)) return false;
  // In place before the first reservation, so that no signal can leave it
  // unreturned.
  claim_handlers();
  const Busy busy;
  const int result =
      posix_io::retrying([&] { return calls_.reserve(fd_, reserved_end_, reserve_step_); });
  // A refusal for want of room may have taken part of the step.
  if (result == 0 || errno != EOPNOTSUPP) reserved_any_ = true;
  // Any refusal counts: no room, no quota, the file system's own size limit,
  // or no way to reserve at all.
  if (result != 0) return false;
  reserved_end_ = end;
  reserve_step_ = std::min(reserve_step_ * 2, max_reserve_step_);
  return true;
}

WriteBehind::Offer WriteBehind::offer(const std::byte* from, std::size_t count) {
  if (through_) return Offer::WriteThrough;
  if (!block_) {
    // Taken at the first write, so that a file never written costs nothing.
    // On whole pages (whole_host_pages), for the kernel's copy.
    block_.reset(
        static_cast<std::byte*>(std::aligned_alloc(HOST_PAGE_SIZE, whole_host_pages(block_size_))));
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
  take(from, count);
  return Offer::Held;
}

int WriteBehind::write_out() {
  const Busy busy;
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
  const Busy busy;
  if (!reserved_any_) return 0;
  reserved_any_ = false;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return errno;
  reserved_end_ = start_;
  // The same length: only the space reserved beyond it goes.
  const int result = posix_io::retrying([&] { return calls_.set_length(fd_, status.st_size); });
  return result != 0 ? errno : 0;
}

int WriteBehind::stop_holding() {
  return write_out_and_give_back(Then::WriteThrough);
}

int WriteBehind::finish() {
  return write_out_and_give_back(Then::KeepHolding);
}

int WriteBehind::write_out_and_give_back(Then then) {
  int error;
  int given_back;
  {
    const Busy busy;
    error = write_out();
    given_back = give_back_reservation();
    if (then == Then::WriteThrough) {
      through_ = true;
      block_.reset();
    }
  }
  release_handlers();
  return error != 0 ? error : given_back;
}

}  // namespace tandifex
