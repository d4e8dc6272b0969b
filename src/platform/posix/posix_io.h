// The POSIX host's system calls as DOS's own calls behave: a signal whose
// handler returns never shows as a failure of the call it interrupted
// (SA_RESTART does not restart every call, nor any call under every
// handler the caller may have set).
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tandifex::posix_io {

// Makes `call` again for as long as it fails with EINTR; its answer
// otherwise, a negative one with errno set by the call.
template <typename Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

inline ssize_t read_retrying(int fd, void* into, std::size_t count) {
  return retrying([&] { return ::read(fd, into, count); });
}

inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
  return retrying([&] { return ::open(path, flags, mode); });
}

inline int set_length_retrying(int fd, off_t length) {
  return retrying([&] { return ::ftruncate(fd, length); });
}

// Writes all `count` bytes, each rest again after a short count; false at
// the first failure, or at a write that takes nothing.
inline bool write_all(int fd, const void* from, std::size_t count) {
  const auto* rest = static_cast<const char*>(from);
  while (count > 0) {
    const ssize_t written = ::write(fd, rest, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    rest += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace tandifex::posix_io
