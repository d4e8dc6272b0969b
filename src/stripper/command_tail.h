// The command tail: what was typed after the program's name, as DOS keeps it
// in the program segment prefix, and the two string steps the entry applies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tandifex {

// DOS keeps at most this many characters before the tail's CR.
inline constexpr std::size_t MAX_COMMAND_TAIL = 126;

// The tail as DOS would have stored it for these arguments: a blank, the
// arguments joined by single blanks, cut at 126 bytes, then a CR.
std::string build_command_tail(const std::vector<std::string>& arguments);

// The tail without its leading blanks (20h only), a to z as A to Z, up to
// the first CR or NUL.
std::string command_tail(std::string_view stored_tail);

// Without its trailing blanks (20h only).
std::string trim_right(std::string text);

// The source file name as it was typed: the bytes that command_tail and
// trim_right make the name of, with a to z as they were.
std::string_view typed_name(std::string_view stored_tail);

}  // namespace tandifex
