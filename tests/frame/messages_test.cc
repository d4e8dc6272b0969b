#include "frame/messages.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tandifex
