// File-name resolution: a typed name, the current drive and the current
// directories give the full DOS name (drive, directories, 8.3 name, capitals)
// that DOS is asked to open, and that tells two names of one file apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "platform/platform.h"

namespace tandifex {

inline constexpr std::size_t MAX_RESOLVED_NAME = 128;
inline constexpr std::string_view NAME_FORBIDDEN_CHARS = "\"+,:;<=>[]|";

struct ResolvedName {
  std::string name;
  // The last component holds "*" or "?".
  bool wildcard = false;
};

// Raises 64 "Bad file name" or 68 "Device unavailable".
ResolvedName resolve_file_name(Platform& platform, Frame& frame, std::string_view name);

}  // namespace tandifex
