// The settings text of a serial port, the part of "COM1:1200,N,8,1,CD,LF"
// after the colon: fields separated by commas, read into SerialSettings.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace tandifex {

// The settings a text asks for, or the run-time error it is refused with.
struct ParsedSerialSettings {
  SerialSettings settings;
  uint16_t error = 0;  // 0: the text is good; otherwise 64 "Bad file name"
};

// Speed, parity, data bits and stop bits by their place, then options in any
// order (RS, CS n, DS n, CD n, OP n, RB n, TB n, LF, PE, BIN, ASC). Blanks and
// tabs are skipped anywhere, letters read as capitals; an empty field keeps
// its default. Beyond what the options themselves say:
// - an option's number is digits only, at most 65535; anything after the
//   digits makes the field wrong;
// - bare RB and TB mean the default 512; RB 0 and TB 0 are refused, since a
//   buffer of no bytes cannot hold what it is for;
// - RS, LF, PE, BIN and ASC take no number;
// - an option other than BIN and ASC given twice takes its last value;
// - a field after the options is an option like any other, and refused
//   unless it is one.
ParsedSerialSettings parse_serial_settings(std::string_view text);

}  // namespace tandifex
