// The bytes that DOS text gives a meaning to, and the limits of a line read
// from it. Shared by the text reader, the line writer and the named devices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/line.h"

namespace tandifex {

inline constexpr uint8_t CR = 0x0D;
inline constexpr uint8_t LF = 0x0A;
inline constexpr uint8_t NUL = 0x00;
// Ctrl-Z: on a disk file, nothing from it on is data.
inline constexpr uint8_t END_OF_DATA_MARK = 0x1A;

// A channel's buffer unless its opening names a record length.
inline constexpr uint16_t DEFAULT_BUFFER_SIZE = 512;
// read_line asks for a line's memory in pieces of this many bytes.
inline constexpr std::size_t LINE_PIECE_SIZE = 255;
// The longest line read_line returns; one byte more is refused.
inline constexpr std::size_t MAX_LINE_LENGTH = MAX_STRING_LENGTH - 1;

}  // namespace tandifex
