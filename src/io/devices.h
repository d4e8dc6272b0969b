// The nine devices that a name of the form "KYBD:" selects instead of a
// file, and their operations: the keyboard, the screen, the console, the two
// serial ports, the three printers and PIPE, which has no device behind it.
//
// Only the keyboard and the serial ports can be read. The screen and the
// console take output as DOS standard output does (40h on handle 1); a
// printer is the DOS device of its name, opened for writing. The serial
// ports' settings text is read by parse_serial_settings; a port's buffers
// are a DOS memory block, taken at its opening and given back at its close.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "io/channels.h"

namespace tandifex {

struct DeviceName {
  std::string_view name;
  int8_t code;
};

inline constexpr std::array<DeviceName, 9> DEVICE_NAMES = {{
    {"KYBD", -1},
    {"SCRN", -2},
    {"CONS", -3},
    {"COM1", -4},
    {"COM2", -5},
    {"LPT1", -6},
    {"LPT2", -7},
    {"LPT3", -8},
    {"PIPE", -9},
}};

// Enters every row of DEVICE_NAMES in the device table of `channels`, with
// its operations. The devices keep no state of their own beyond a channel's,
// so one set serves every Channels.
void register_named_devices(Channels& channels);

}  // namespace tandifex
