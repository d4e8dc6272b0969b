// Where each step of the entry and the stripping pass stands in the entry's
// code, so that a failure report can name the numbered line and the address
// of the step that was running.
//
// The offsets are the places in the entry's code to which the call of each
// step returns; the segment is the one the entry's code is loaded at. The
// code runs in this order: the unnumbered start, line 3000 (the program
// end), line 4000 (the usage screen), then the pass, lines 51, 172, 173 and
// 179.
#pragma once

#include <array>
#include <cstdint>

#include "frame/line_table.h"

namespace tandifex {

// The segment shown before the colon of every address.
inline constexpr uint16_t ENTRY_CODE_SEGMENT = 0x0F3C;

inline constexpr std::array<NumberedLine, 6> LINE_TABLE = {{
    {3000, 0x002E},
    {4000, 0x0033},
    {51, 0x0066},
    {172, 0x007F},
    {173, 0x008C},
    {179, 0x00BE},
}};

// Return offsets of the entry's and the pass's calls.
namespace site {
inline constexpr uint16_t SET_ERROR_TRAP = 0x0018;
inline constexpr uint16_t COMMAND_TAIL = 0x001D;
inline constexpr uint16_t TRIM_RIGHT = 0x0022;
inline constexpr uint16_t EMPTY_TEST = 0x0029;
inline constexpr uint16_t END_PROGRAM = 0x0033;
// The nine print_line calls of the usage screen, five bytes apart.
inline constexpr uint16_t FIRST_USAGE_LINE = 0x0038;
inline constexpr uint16_t USAGE_LINE_STRIDE = 0x0005;
inline constexpr uint16_t OPEN_SOURCE = 0x006E;
inline constexpr uint16_t OPEN_OUTPUT = 0x007A;
inline constexpr uint16_t AT_END = 0x0087;
inline constexpr uint16_t READ_LINE = 0x0094;
inline constexpr uint16_t WRITE_LINE = 0x00B9;
inline constexpr uint16_t CLOSE_SOURCE = 0x00C6;
inline constexpr uint16_t CLOSE_OUTPUT = 0x00CE;
}  // namespace site

// What the frame is handed to name the lines of failure reports.
inline constexpr LineTable STRIPPER_LINE_TABLE = {LINE_TABLE.data(), LINE_TABLE.size(),
                                                  ENTRY_CODE_SEGMENT, site::END_PROGRAM};

constexpr uint16_t line_of(uint16_t return_offset) {
  return line_of(STRIPPER_LINE_TABLE, return_offset);
}

}  // namespace tandifex
