// Message numbers and texts of every failure the tool can meet, and the
// pieces that failure reports and the key prompt are made of.
#pragma once

#include <cstdint>
#include <string_view>

namespace tandifex {

// A run-time error n (1 to 255) is raised by n itself; its text is stored
// under 1000h + n.
inline constexpr uint16_t RUN_TIME_ERROR_BASE = 0x1000;

// Run-time errors, raised by their number.
namespace error {
inline constexpr uint16_t ILLEGAL_FUNCTION_CALL = 5;
inline constexpr uint16_t OUT_OF_MEMORY = 7;
inline constexpr uint16_t OUT_OF_STRING_SPACE = 14;
inline constexpr uint16_t DEVICE_TIMEOUT = 24;
inline constexpr uint16_t DEVICE_FAULT = 25;
inline constexpr uint16_t OUT_OF_PAPER = 27;
inline constexpr uint16_t BAD_FILE_NAME_OR_NUMBER = 52;
inline constexpr uint16_t FILE_NOT_FOUND = 53;
inline constexpr uint16_t BAD_FILE_MODE = 54;
inline constexpr uint16_t FILE_ALREADY_OPEN = 55;
inline constexpr uint16_t DEVICE_IO_ERROR = 57;
inline constexpr uint16_t DISK_FULL = 61;
inline constexpr uint16_t INPUT_PAST_END = 62;
inline constexpr uint16_t BAD_FILE_NAME = 64;
inline constexpr uint16_t TOO_MANY_FILES = 67;
inline constexpr uint16_t DEVICE_UNAVAILABLE = 68;
inline constexpr uint16_t COMMUNICATION_BUFFER_OVERFLOW = 69;
inline constexpr uint16_t PERMISSION_DENIED = 70;
inline constexpr uint16_t DISK_NOT_READY = 71;
inline constexpr uint16_t DISK_MEDIA_ERROR = 72;
inline constexpr uint16_t PATH_FILE_ACCESS_ERROR = 75;
inline constexpr uint16_t PATH_NOT_FOUND = 76;
inline constexpr uint16_t UNPRINTABLE_ERROR = 255;
}  // namespace error

// Pieces of report text.
namespace piece {
inline constexpr uint16_t HIT_ANY_KEY = 0x8007;
inline constexpr uint16_t IN = 0x8008;
inline constexpr uint16_t OF = 0x8009;
inline constexpr uint16_t LINE = 0x800A;
inline constexpr uint16_t MODULE = 0x800B;
inline constexpr uint16_t AT_ADDRESS = 0x800C;
}  // namespace piece

// Failures that the error trap never takes.
namespace failure {
inline constexpr uint16_t STRING_SPACE_CORRUPT = 0x9000;
inline constexpr uint16_t OUT_OF_STACK_SPACE = 0x9007;
inline constexpr uint16_t REQUIRES_DOS_2_10 = 0x9800;
inline constexpr uint16_t STARTUP_OUT_OF_MEMORY = 0x9802;
inline constexpr uint16_t DOS_MEMORY_ARENA_ERROR = 0x9803;
inline constexpr uint16_t FAR_HEAP_CORRUPT = 0x9804;
}  // namespace failure

// Internal failures start here, start-up failures at FIRST_STARTUP_FAILURE.
inline constexpr uint16_t FIRST_INTERNAL_FAILURE = 0x9000;
inline constexpr uint16_t FIRST_UNLOCATED_FAILURE = 0x9400;
inline constexpr uint16_t FIRST_STARTUP_FAILURE = 0x9800;

// Written as it stands in every full report.
inline constexpr std::string_view MODULE_NAME = "TANDIFEX";

struct MessageEntry {
  uint16_t number;
  std::string_view text;
};

// Every message number with its text, ended by the number FFFFh.
extern const MessageEntry MESSAGE_TEXTS[];

// The text of a message number; numbers below 100h are run-time errors and
// are looked up with 1000h added. A number without a text of its own reads
// "Unprintable error".
std::string_view message_text(uint16_t number);

}  // namespace tandifex
