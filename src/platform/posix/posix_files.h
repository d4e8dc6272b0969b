// What PosixPlatform's files (posix_platform.cc, posix_handles.cc) ask of
// an open descriptor.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace tandifex::posix_files {

inline bool is_character_device(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

inline FileIdentity identity_from(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

inline std::optional<FileIdentity> identity_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return identity_from(status);
}

}  // namespace tandifex::posix_files
