// The usage screen, shown when the tool is started without a file name.
#pragma once

#include <array>
#include <string_view>

namespace tandifex {

inline constexpr std::array<std::string_view, 9> USAGE_LINES = {
    " TANDIFEX - lynx configuration stripper",
    " ",
    "- Strips lynx config files of comment and blank lines.",
    "- lynx speedup for Bobcat and Lynx386",
    " ",
    " Syntax: TANDIFEX [source file]",
    " TANDIFEX lynx386.cfg",
    " Creates a new file called STRIPPED.CFG",
    " ",
};

}  // namespace tandifex
