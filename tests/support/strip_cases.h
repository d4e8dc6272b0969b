// Sources and the stripped.cfg each must give, shared by the tests on the
// simulated machine and the end-to-end tests on the built tool, so that both
// machines are held to the same bytes.
#pragma once

#include <string>
#include <vector>

namespace tandifex {

struct StripCase {
  const char* label;
  std::string source;
  std::string output;
};

inline std::string bytes(const char* text, std::size_t size) { return std::string(text, size); }

inline const std::vector<StripCase>& strip_cases() {
  static const std::vector<StripCase> cases = {
      {"ends in comments", "STARTFILE:x\r\n#a\r\n#b\r\n", "STARTFILE:x\r\n"},
      {"ends in CR LF CR LF", "abc\r\n\r\n", "abc\r\n"},
      {"ends in a line of two bytes", "abc\r\nxy", "abc\r\n"},
      {"ends in a line of one byte", "abc\r\nx\r\n", "abc\r\n"},
      {"only comments", "#a\r\n#b\r\n#\r\n", ""},
      {"empty", "", ""},
      {"first byte Ctrl-Z", "\x1A" "abc\r\n", ""},
      {"Ctrl-Z after some lines", "abc\r\ndef\r\n\x1A" "ghi\r\n", "abc\r\ndef\r\n"},
      {"no line end after a kept last line", "abc\r\ndef", "abc\r\ndef\r\n"},
      {"three blanks kept, two letters dropped, three kept", "   \r\nab\r\nabc\r\n",
       "   \r\nabc\r\n"},
      {"a blank or tab before # is kept", " #x\r\n\t#y\r\n", " #x\r\n\t#y\r\n"},
      {"LF-only file is one line", "abc\ndef\n", "abc\ndef\n\r\n"},
      {"LF-only file starting with # is dropped", "#abc\ndef\n", ""},
      {"NUL bytes dropped", bytes("a\0bc\r\n\0\0\r\nd\0\0ef\r\n", 17), "abc\r\ndef\r\n"},
      {"CR alone ends a line", "abc\rdef\r", "abc\r\ndef\r\n"},
      {"# and ## dropped", "#\r\n##\r\nkeep\r\n", "keep\r\n"},
      {"bytes kept unchanged", "\xff\xfe\t \x0c\r\n", "\xff\xfe\t \x0c\r\n"},
  };
  return cases;
}

// A configuration of several buffers: mostly comments, some settings, blank
// and short lines, lines ending exactly at buffer edges.
inline StripCase typical_configuration() {
  StripCase c{"typical configuration", "", ""};
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    c.source += "# comment number " + n + " about the setting below\r\n";
    if (i % 7 == 0) c.source += "\r\n";
    if (i % 5 == 0) {
      const std::string setting = "SETTING_" + n + ":value " + std::string(static_cast<std::size_t>(i % 40), 'v');
      c.source += setting + "\r\n";
      c.output += setting + "\r\n";
    }
    if (i % 11 == 0) c.source += "x\r\n";
  }
  c.source += "# the end\r\n";
  return c;
}

}  // namespace tandifex
