// Files and the lines the DOS text rules read from them, shared by the tests
// of the channel layer and those of the text reader alone.
#pragma once

#include <string>
#include <vector>

namespace tandifex {

struct TextRuleCase {
  const char* label;
  std::string bytes;
  std::vector<std::string> lines;
};

inline const std::vector<TextRuleCase>& text_rule_cases() {
  static const std::vector<TextRuleCase> cases = {
      {"CR LF", "abc\r\ndef\r\n", {"abc", "def"}},
      {"empty line", "abc\r\n\r\n", {"abc", ""}},
      {"CR alone", "abc\rdef", {"abc", "def"}},
      {"CR CR LF", "abc\r\r\ndef", {"abc", "", "def"}},
      {"LF without CR", "abc\ndef\r\n", {"abc\ndef"}},
      {"LF CR is data", "abc\n\rdef\r\n", {"abc\n\rdef"}},
      {"LF LF then CR ends", "a\n\n\rb\rc", {"a\n\n\rb", "c"}},
      {"empty then LF x", "\r\n\nx\r\n", {"", "\nx"}},
      {"no line end at the end", "abc", {"abc"}},
      {"Ctrl-Z ends the data", "abc\r\n\x1A" "def\r\n", {"abc"}},
      {"NUL dropped", std::string("a\0bc\r\n", 6), {"abc"}},
      {"NUL after LF dropped, then CR ends", std::string("a\n\0\rb", 5), {"a\n", "b"}},
      {"only Ctrl-Z", "\x1A", {}},
      {"empty file", "", {}},
      {"Ctrl-Z inside a line", "ab\x1A" "cd", {"ab"}},
      {"CR then Ctrl-Z", "ab\r\x1A", {"ab"}},
      {"LF then Ctrl-Z", "ab\n\x1A", {"ab\n"}},
      {"NULs after the last line", std::string("ab\r\n\0\0", 6), {"ab", ""}},
      // Runs of NULs of every length across buffer ends, a Ctrl-Z and a
      // line end right behind them.
      {"a long run of NULs inside a line",
       "ab" + std::string(1500, '\0') + "cd" + std::string(9, '\0') + "\r\n" +
           std::string(13, '\0') + "e\x1A",
       {"abcd", "e"}},
      {"LF-only file is one line", "#a\nb\nc\n", {"#a\nb\nc\n"}},
      {"bytes above 7Fh and controls", "\xff\t\x0c\x80\r\n", {"\xff\t\x0c\x80"}},
  };
  return cases;
}

}  // namespace tandifex
