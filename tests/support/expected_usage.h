// The usage screen as it must reach redirected standard output, written out
// here byte for byte rather than built from the tool's own table.
#pragma once

#include <string>

namespace tandifex {

inline const std::string EXPECTED_USAGE_BYTES =
    " TANDIFEX - lynx configuration stripper\r\n"
    " \r\n"
    "- Strips lynx config files of comment and blank lines.\r\n"
    "- lynx speedup for Bobcat and Lynx386\r\n"
    " \r\n"
    " Syntax: TANDIFEX [source file]\r\n"
    " TANDIFEX lynx386.cfg\r\n"
    " Creates a new file called STRIPPED.CFG\r\n"
    " \r\n";

}  // namespace tandifex
