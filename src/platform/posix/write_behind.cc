#include "platform/posix/write_behind.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "platform/posix/read_ahead.h"

namespace tandifex {

namespace {

int reserve_keeping_size(int fd, off_t offset, off_t length) {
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

// The write-behinds alive, for the signal handler. The tool holds one
// output at a time; one found no slot writes through.
constexpr std::size_t MAX_LIVE = 8;
std::atomic<WriteBehind*> live[MAX_LIVE];
int live_count = 0;

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
bool handler_installed[std::size(ENDING_SIGNALS)];

extern "C" void settle_and_reraise(int signal_number) {
  for (std::atomic<WriteBehind*>& slot : live) {
    if (WriteBehind* behind = slot.load(std::memory_order_relaxed)) behind->settle_after_signal();
  }
  // Blocked while the handler runs; delivered as it returns, and then the
  // program ends by the signal as it would have without the handler.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The handler is in place only while a write-behind lives, and only for a
// signal that would have ended the program anyway: one that the caller
// ignores or handles stays as it is.
void install_handlers() {
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
    struct sigaction previous {};
    if (::sigaction(ENDING_SIGNALS[i], nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction settle {};
    settle.sa_handler = settle_and_reraise;
    sigemptyset(&settle.sa_mask);
    for (int other : ENDING_SIGNALS) sigaddset(&settle.sa_mask, other);
    settle.sa_flags = SA_RESTART;
    handler_installed[i] = ::sigaction(ENDING_SIGNALS[i], &settle, nullptr) == 0;
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
    if (handler_installed[i]) ::signal(ENDING_SIGNALS[i], SIG_DFL);
    handler_installed[i] = false;
  }
}

bool register_live(WriteBehind* behind) {
  for (std::atomic<WriteBehind*>& slot : live) {
    if (slot.load(std::memory_order_relaxed) == nullptr) {
      slot.store(behind, std::memory_order_relaxed);
      if (live_count++ == 0) install_handlers();
      return true;
    }
  }
  return false;
}

void unregister_live(WriteBehind* behind) {
  for (std::atomic<WriteBehind*>& slot : live) {
    if (slot.load(std::memory_order_relaxed) == behind) {
      slot.store(nullptr, std::memory_order_relaxed);
      if (--live_count == 0) remove_handlers();
      return;
    }
  }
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
  unregister_live(this);
}

void WriteBehind::settle_after_signal() {
  if (busy_ == 0 && block_ != nullptr) {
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
  const Busy busy(*this);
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
  std::memcpy(block_.get() + fill_, from, count);
  // A signal handler that sees the new count sees the bytes too.
  std::atomic_signal_fence(std::memory_order_release);
  fill_ += count;
  return Offer::Held;
}

int WriteBehind::write_out() {
  const Busy busy(*this);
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
  const Busy busy(*this);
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
  const Busy busy(*this);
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
