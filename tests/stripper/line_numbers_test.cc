// The stripper's numbered lines: each call site of the entry and the pass
// belongs to the line a failure report names.
#include "stripper/line_numbers.h"

#include <gtest/gtest.h>

namespace tandifex {
namespace {

TEST(LineTableTest, EachCallSiteBelongsToItsNumberedLine) {
  struct Case {
    uint16_t offset;
    uint16_t line;
  };
  const Case cases[] = {
      {site::SET_ERROR_TRAP, 0},
      {site::EMPTY_TEST, 0},
      {site::END_PROGRAM, 3000},
      {site::FIRST_USAGE_LINE, 4000},
      {static_cast<uint16_t>(site::FIRST_USAGE_LINE + 8 * site::USAGE_LINE_STRIDE), 4000},
      {site::OPEN_SOURCE, 51},
      {site::OPEN_OUTPUT, 51},
      {site::AT_END, 172},
      {site::READ_LINE, 173},
      {site::WRITE_LINE, 173},
      {site::CLOSE_SOURCE, 179},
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
