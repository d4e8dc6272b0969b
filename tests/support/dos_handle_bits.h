// The device information words and codes of DOS's handle table as the
// simulated machine keeps it (simulated_machine.cc, simulated_handles.cc).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tandifex::handle_bits {

inline constexpr uint16_t FILE_NOT_WRITTEN = 0x0040;  // device information of a file, bit 6
inline constexpr uint16_t REDIRECTED_TO_FILE = FILE_NOT_WRITTEN | 0x02;  // a file on C:
inline constexpr uint16_t CONSOLE_IN = device_info::CHARACTER_DEVICE | device_info::CONSOLE_INPUT;
inline constexpr uint16_t CONSOLE_OUT = device_info::CHARACTER_DEVICE | device_info::CONSOLE_OUTPUT;
inline constexpr uint16_t STANDARD_HANDLES = 5;
inline constexpr uint16_t INVALID_ACCESS = 0x0C;
inline constexpr uint16_t INVALID_DATA = 0x0D;

inline bool is_console(uint16_t information) {
  return (information & device_info::CHARACTER_DEVICE) != 0 &&
         (information & (device_info::CONSOLE_INPUT | device_info::CONSOLE_OUTPUT)) != 0;
}

}  // namespace tandifex::handle_bits
