// The stripping pass: the named source, line by line, into stripped.cfg in
// the current directory, without comment lines and lines shorter than three
// bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/frame.h"
#include "io/channels.h"
#include "io/line.h"

namespace tandifex {

inline constexpr int SOURCE_CHANNEL = 3;
inline constexpr int OUTPUT_CHANNEL = 6;
inline constexpr std::string_view OUTPUT_FILE_NAME = "stripped.cfg";
inline constexpr std::byte COMMENT_MARK{0x23};
inline constexpr std::size_t MIN_LINE_LENGTH = 3;

// The skip rule, on the line exactly as read: a line that begins with "#",
// or has fewer than three bytes, is dropped.
inline constexpr DropRule SKIP_RULE{COMMENT_MARK, MIN_LINE_LENGTH};

// Returns only when the pass ran to its normal end; every failure leaves
// through the error trap.
void strip_file(Frame& frame, Channels& channels, std::string_view source_name);

}  // namespace tandifex
