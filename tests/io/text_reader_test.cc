// The text reader alone, on whichever look is in use: the suite runs once
// as chosen at start-up, and again on the narrowest vector look and on the
// DOS build's (TANDIFEX_NARROW_SCAN). The line cursor itself is text_scan_test.cc's.
#include "io/text_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/strip_cases.h"
#include "support/text_reader_rig.h"
#include "support/text_rule_cases.h"

namespace tandifex {
namespace {

const bool SCAN_OVERRIDE_APPLIED = [] {
  apply_scan_override();
  return true;
}();

using Lines = std::vector<std::string>;

// Buffer sizes that put line ends on every kind of edge, and the usual one.
constexpr uint16_t BUFFER_SIZES[] = {1, 2, 3, 7, 64, 511, 512};

TEST(TextReaderTest, TheDosTextRulesOnEveryBufferSize) {
  for (const TextRuleCase& c : text_rule_cases()) {
    for (const uint16_t size : BUFFER_SIZES) {
      SCOPED_TRACE(std::string(c.label) + ", buffer of " + std::to_string(size));
      const ReadOutcome outcome = read_text(c.bytes, size, KEEP_EVERY_LINE);
      EXPECT_EQ(outcome.lines, c.lines);
      EXPECT_EQ(outcome.ended_with, 0);
    }
  }
}

TEST(TextReaderTest, TheDropRuleKeepsTheLinesTheStrippingPassKeeps) {
  const DropRule rule{std::byte{'#'}, 3};
  for (const StripCase& c : strip_cases()) {
    for (const uint16_t size : BUFFER_SIZES) {
      SCOPED_TRACE(std::string(c.label) + ", buffer of " + std::to_string(size));
      const ReadOutcome outcome = read_text(c.source, size, rule);
      std::string output;
      for (const std::string& line : outcome.lines) output += line + "\r\n";
      EXPECT_EQ(output, c.output);
      // Data that ends among dropped lines ends the reading with 62.
      EXPECT_TRUE(outcome.ended_with == 0 || outcome.ended_with == 62);
    }
  }
}

// A line that runs on past a buffer's end, dropped or kept, is read across
// the load by whatever its rest holds; a buffer of one byte, which never
// holds two bytes of a line at once, reads the same text by the byte rules
// alone.
TEST(TextReaderTest, ALineAcrossABuffersEndIsReadAsTheByteRulesReadIt) {
  const DropRule rule{std::byte{'#'}, 3};
  const std::string comment = std::string(1, '#').append(40, 'c').append("\r\n");
  const std::string rests[] = {
      "\r\n",
      "ab\r\n",
      "a\nb\r\n",
      std::string("a\0b\r\n", 5),
      "\n\r\n",
      "a\x1A"
      "b\r\n",
      "",
      std::string(700, 'c') + "\r\n",
      "ab\rcd\r\n",
      "#\r\n",
      "abc",
      std::string(510, 'c') + "\r",
  };
  for (std::size_t before = 1; before < 60; before += 7) {
    for (const std::string& rest : rests) {
      for (const char first : {'#', 'k'}) {
        // Comments and a kept line up to where the crossing one begins.
        const std::size_t crossing = 512 - before;
        std::string bytes = "keep\r\n";
        while (bytes.size() + comment.size() + 3 <= crossing) bytes += comment;
        const std::size_t filler = crossing - bytes.size() - 3;
        bytes.append(1, '#').append(filler, 'p').append("\r\n");
        bytes.append(1, first)
            .append(before - 1, 'x')
            .append(rest)
            .append(comment)
            .append("kept\r\n");
        SCOPED_TRACE(std::to_string(before) + " bytes before the end, then " +
                     std::to_string(rest.size()));
        const ReadOutcome by_bytes = read_text(bytes, 1, rule);
        const ReadOutcome through_buffer = read_text(bytes, 512, rule);
        EXPECT_EQ(through_buffer.lines, by_bytes.lines);
        EXPECT_EQ(through_buffer.ended_with, by_bytes.ended_with);
        EXPECT_FALSE(by_bytes.lines.empty());
      }
    }
  }
}

// A kept line of many buffers, whose loads go straight to its memory once
// it holds room for them, is read as the byte rules read it, whatever a
// later load brings: ordinary bytes to the longest line and one past it,
// or an LF, a NUL, a Ctrl-Z or a lone CR at either edge of a load or inside.
TEST(TextReaderTest, ALongKeptLineIsReadAsTheByteRulesReadItWhateverALaterLoadBrings) {
  const DropRule rule{std::byte{'#'}, 3};
  const std::string specials[] = {"",     "\n", std::string(1, '\0'), std::string(3, '\0'),
                                  "\x1A", "\r"};
  for (const std::size_t length : {std::size_t{3000}, MAX_LINE_LENGTH, MAX_LINE_LENGTH + 1}) {
    for (const std::string& special : specials) {
      for (const std::size_t at : {std::size_t{1500}, std::size_t{2047}, std::size_t{2048},
                                   std::size_t{2049}, length - 1}) {
        std::string line;
        for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + i % 23);
        line.insert(std::min(at, line.size()), special);
        // The line begins a few bytes before the first buffer's end, or
        // one byte after it, where 32,767 bytes end with a load of 512.
        for (const std::size_t filler : {std::size_t{490}, std::size_t{504}}) {
          const std::string bytes =
              "first\r\n" + std::string(filler, 'f') + "\r\n" + line + "\r\n#comment\r\nlast\r\n";
          SCOPED_TRACE(std::to_string(length) + " bytes after " + std::to_string(filler) + ", " +
                       std::to_string(special.size()) + " special at " + std::to_string(at));
          const ReadOutcome by_bytes = read_text(bytes, 1, rule);
          for (const uint16_t size : {uint16_t{512}, uint16_t{500}, uint16_t{128}}) {
            SCOPED_TRACE(size);
            const ReadOutcome through_buffer = read_text(bytes, size, rule);
            EXPECT_EQ(through_buffer.lines, by_bytes.lines);
            EXPECT_EQ(through_buffer.ended_with, by_bytes.ended_with);
          }
        }
      }
    }
  }
}

TEST(TextReaderTest, OnACharacterDeviceCtrlZIsData) {
  const ReadOutcome outcome = read_text(
      "a\x1A"
      "b\r\nc",
      1, KEEP_EVERY_LINE, true);
  EXPECT_EQ(outcome.lines, (Lines{"a\x1A"
                                  "b",
                                  "c"}));
}

// A short last load leaves the buffer's memory past its data as the load
// before left it: a lone CR that ends the data, with an LF lying just past
// it from that load, ends its line alone.
TEST(TextReaderTest, ALoneCrAtTheEndOfAShortLastLoadIsNotTakenWithAnLfPastTheData) {
  const DropRule rule{std::byte{'#'}, 3};
  for (const std::size_t last : {std::size_t{1}, std::size_t{4}, std::size_t{63}, std::size_t{64},
                                 std::size_t{65}, std::size_t{200}}) {
    // The first load: lines, with an LF as the byte just past where the
    // last load's data will end.
    std::string first = "keep\r\n";
    while (first.size() < 512) first += "# a comment line of the first load\r\n";
    first.resize(512);
    first[last] = '\n';
    first[511] = '\n';
    first[510] = '\r';
    const std::string bytes = first + std::string(last - 1, 'z') + "\r";
    SCOPED_TRACE("a last load of " + std::to_string(last));
    const ReadOutcome by_bytes = read_text(bytes, 1, rule);
    const ReadOutcome through_buffer = read_text(bytes, 512, rule);
    EXPECT_EQ(through_buffer.lines, by_bytes.lines);
    EXPECT_EQ(through_buffer.ended_with, by_bytes.ended_with);
  }
}

TEST(TextReaderTest, TheLongestLineIsKeptAndOneByteMoreIsRefusedMarkedOrNot) {
  const std::string longest(MAX_LINE_LENGTH, 'k');
  for (const uint16_t size : {uint16_t{1}, uint16_t{512}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(read_text(longest + "\r\nz\r\n", size, KEEP_EVERY_LINE).lines, (Lines{longest, "z"}));
    const ReadOutcome too_long = read_text("ok\r\n" + longest + "k\r\n", size, KEEP_EVERY_LINE);
    EXPECT_EQ(too_long.lines, (Lines{"ok"}));
    EXPECT_EQ(too_long.ended_with, 5);
    // A dropped line counts against the limit as a kept one does.
    const ReadOutcome dropped =
        read_text("#" + longest + "\r\nz\r\n", size, DropRule{std::byte{'#'}, 0});
    EXPECT_TRUE(dropped.lines.empty());
    EXPECT_EQ(dropped.ended_with, 5);
  }
}

// A named device's bytes from a string, none waiting once it is used up.
class StringDevice final : public ByteSource {
 public:
  explicit StringDevice(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<uint8_t> next_byte() override {
    if (at_ == bytes_.size()) return std::nullopt;
    return static_cast<uint8_t>(bytes_[at_++]);
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

TEST(TextReaderTest, ADeviceLeavesTheByteAfterACrAndDropsByTheSameRule) {
  SimulatedMachine memory;
  StringSource unused("", 1);
  TextReader<StringSource> reader(memory, unused);
  StringDevice device(std::string("#no\r\nab\r\nkeep\n\rit\0\r", 19));
  Line line(memory);
  const DropRule rule{std::byte{'#'}, 3};
  // The LF after each CR begins the next line, so "\nab" is three bytes.
  reader.read_line(device, line, rule);
  EXPECT_EQ(line.view(), "\nab");
  reader.read_line(device, line, rule);
  EXPECT_EQ(line.view(), "\nkeep\n\rit");
  try {
    reader.read_line(device, line, rule);
    ADD_FAILURE() << "no line is left";
  } catch (const TextRefused& refused) {
    EXPECT_EQ(refused.number, 62);
  }
  EXPECT_EQ(line.view(), "\nkeep\n\rit");
}

}  // namespace
}  // namespace tandifex
