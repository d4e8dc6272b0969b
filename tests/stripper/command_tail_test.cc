#include "stripper/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stripper/usage.h"

namespace tandifex {
namespace {

std::string name_from(const std::vector<std::string>& arguments) {
  return trim_right(command_tail(build_command_tail(arguments)));
}

TEST(CommandTailTest, NameFromArguments) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, ""},
      {"blanks only", {"   "}, ""},
      {"blanks around", {"   lynx386.cfg   "}, "LYNX386.CFG"},
      {"only a to z change", {"ab\xe4\x80z9-_~{"}, "AB\xe4\x80Z9-_~{"},
      {"two words are one name", {"my", "file.cfg"}, "MY FILE.CFG"},
      {"slash question mark is a name", {"/?"}, "/?"},
      {"a leading tab stays", {"\tx.cfg"}, "\tX.CFG"},
      {"a trailing tab stays", {"x.cfg\t "}, "X.CFG\t"},
      {"empty arguments still join", {"", "a"}, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(name_from(c.arguments), c.name);
  }
}

TEST(CommandTailTest, StoredTailEndsAtCrOrNulAndIsCutAt126) {
  EXPECT_EQ(command_tail(" abc\rdef"), "ABC");
  EXPECT_EQ(command_tail(std::string(" ab\0cd\r", 7)), "AB");

  const std::string long_argument(200, 'x');
  const std::string tail = build_command_tail({long_argument});
  ASSERT_EQ(tail.size(), MAX_COMMAND_TAIL + 1);
  EXPECT_EQ(tail.front(), ' ');
  EXPECT_EQ(tail.back(), '\r');
  EXPECT_EQ(command_tail(tail), std::string(125, 'X'));
}

TEST(CommandTailTest, TrimRightRemovesOnlyTrailingBlanks) {
  EXPECT_EQ(trim_right(""), "");
  EXPECT_EQ(trim_right("    "), "");
  EXPECT_EQ(trim_right(" a b  "), " a b");
  EXPECT_EQ(trim_right(std::string("a\0 ", 3)), std::string("a\0", 2));
}

TEST(UsageLinesTest, NineLinesMakeTwoHundredFortyTwoBytesWithLineEnds) {
  std::size_t total = 0;
  for (std::string_view line : USAGE_LINES) {
    total += line.size() + 2;
    for (char c : line) {
      EXPECT_GE(static_cast<unsigned char>(c), 0x20);
      EXPECT_LE(static_cast<unsigned char>(c), 0x7E);
    }
  }
  EXPECT_EQ(total, 242u);
  EXPECT_EQ(USAGE_LINES[1], " ");
  EXPECT_EQ(USAGE_LINES[2].size(), 54u);
}

}  // namespace
}  // namespace tandifex
