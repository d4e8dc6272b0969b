#include "frame/messages.h"

#include <gtest/gtest.h>

#include "frame/line_table.h"

namespace tandifex {
namespace {

TEST(MessageTextTest, RunTimeErrorsAreLookedUpByTheirNumber) {
  EXPECT_EQ(message_text(62), "Input past end of file");
  EXPECT_EQ(message_text(0x103E), "Input past end of file");
  EXPECT_EQ(message_text(61), "Disk full");
  EXPECT_EQ(message_text(75), "Path/File access error");
  EXPECT_EQ(message_text(0x9007), "Out of stack space");
  EXPECT_EQ(message_text(0x9800), "Requires DOS 2.10 or later");
  EXPECT_EQ(message_text(0x800C), " at address ");
}

TEST(MessageTextTest, NumbersWithoutATextAreUnprintable) {
  for (const uint16_t number : std::initializer_list<uint16_t>{0, 12, 255, 0x1100, 0x9001, 0xFFFE}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(message_text(number), "Unprintable error");
  }
}

TEST(MessageTextTest, TableIsEndedAndHasNoEmptyOrNulText) {
  std::size_t rows = 0;
  for (const MessageEntry* entry = MESSAGE_TEXTS; entry->number != 0xFFFF; ++entry, ++rows) {
    SCOPED_TRACE(entry->number);
    EXPECT_FALSE(entry->text.empty());
    EXPECT_EQ(entry->text.find('\0'), std::string_view::npos);
  }
  // 23 run-time errors, 6 pieces, 2 internal and 4 start-up failures.
  EXPECT_EQ(rows, 35u);
}

TEST(LineTableTest, EachCallSiteBelongsToItsNumberedLine) {
  struct Case {
    uint16_t offset;
    uint16_t line;
  };
  const Case cases[] = {
      {site::SET_ERROR_TRAP, 0}, {site::EMPTY_TEST, 0},     {site::END_PROGRAM, 3000},
      {site::FIRST_USAGE_LINE, 4000},
      {static_cast<uint16_t>(site::FIRST_USAGE_LINE + 8 * site::USAGE_LINE_STRIDE), 4000},
      {site::OPEN_SOURCE, 51},   {site::OPEN_OUTPUT, 51},   {site::AT_END, 172},
      {site::READ_LINE, 173},    {site::WRITE_LINE, 173},   {site::CLOSE_SOURCE, 179},
      {site::CLOSE_OUTPUT, 179},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(line_of(c.offset), c.line);
  }
  // A return offset exactly where a line begins still belongs to the one
  // before it.
  EXPECT_EQ(line_of(LINE_TABLE[2].begins_at), 4000);
}

}  // namespace
}  // namespace tandifex
