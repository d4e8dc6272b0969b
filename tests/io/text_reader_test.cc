// The text reader and its scanners alone, on whichever scan is in use: the
// suite runs once as chosen at start-up and once more with
// TANDIFEX_NARROW_SCAN set, which forces the SSE2 scan.
#include "io/text_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/text_scan.h"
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

// A scan's span: exactly the bytes in an allocation of their own, so that
// a look past the span is one the sanitizer build reports.
std::unique_ptr<std::byte[]> span_of(const std::string& bytes) {
  auto span = std::make_unique<std::byte[]>(bytes.size());
  std::memcpy(span.get(), bytes.data(), bytes.size());
  return span;
}

TEST(TextScanTest, TheOverrideFromTheEnvironmentTakes) {
  ASSERT_TRUE(SCAN_OVERRIDE_APPLIED);
  const char* const narrow = std::getenv("TANDIFEX_NARROW_SCAN");
  if (narrow != nullptr && std::string(narrow) != "0") {
    EXPECT_EQ(scan_width(), ScanWidth::Narrow);
  }
  const ScanWidth in_use = scan_width();
  TEST_use_narrow_scan(true);
  EXPECT_EQ(scan_width(), ScanWidth::Narrow);
  // Back to what was in use, the override again where it was set.
  TEST_use_narrow_scan(in_use == ScanWidth::Narrow);
  EXPECT_EQ(scan_width(), in_use);
}

TEST(TextScanTest, AScanSaysWhyItStopped) {
  struct Case {
    const char* label;
    std::string bytes;
    bool mark_ends_data;
    std::size_t at;
    StopReason reason;
  };
  // Long runs, so that the block scans and their tails are both crossed.
  const std::string run(70, 'x');
  const Case cases[] = {
      {"CR", run + "\r\n", true, 70, StopReason::CarriageReturn},
      {"LF", run + "\nq", true, 70, StopReason::LineFeed},
      {"NUL", run + std::string(1, '\0'), true, 70, StopReason::Nul},
      {"Ctrl-Z ending the data", run + "\x1A", true, 70, StopReason::EndOfData},
      {"Ctrl-Z on a device is ordinary", run + "\x1A", false, 71, StopReason::SpanEnd},
      {"tabs and other controls are ordinary", "\t\x0c\x1b\x01" + run, true, 74,
       StopReason::SpanEnd},
      {"bytes above 7Fh are ordinary", std::string(40, '\xff') + "\r", true, 40,
       StopReason::CarriageReturn},
      {"a tab, then a CR among the last few bytes", std::string(20, 'x') + "\tyy\r", true, 23,
       StopReason::CarriageReturn},
      {"empty span", "", true, 0, StopReason::SpanEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* from = reinterpret_cast<const std::byte*>(c.bytes.data());
    const Stop stop = find_stop(from, from + c.bytes.size(), c.mark_ends_data);
    EXPECT_EQ(stop.at - from, static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(stop.reason, c.reason);
  }
}

TEST(TextScanTest, AScanFindsTheFirstStopWhereverItLiesInSpansOfEveryLength) {
  // Every length up to past two of the widest looks, every place for the
  // stop, with an ordinary low byte (a tab) and a byte above 7Fh here and
  // there before it; each stop byte found only where it is the first.
  for (std::size_t length = 0; length <= 200; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      std::string bytes(length, 'x');
      for (std::size_t i = 0; i < at; i += 13) bytes[i] = i % 2 == 0 ? '\t' : '\xff';
      const char stop = "\r\n\0\x1A"[at % 4];
      if (at < length) bytes[at] = stop;
      // Another stop after it, which the scan must not prefer.
      if (at + 1 < length) bytes[length - 1] = '\r';
      SCOPED_TRACE("length " + std::to_string(length) + ", stop at " + std::to_string(at));
      const auto* from = reinterpret_cast<const std::byte*>(bytes.data());
      const Stop found = find_stop(from, from + length, true);
      EXPECT_EQ(found.at - from, static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(found.reason, at < length ? static_cast<StopReason>(static_cast<uint8_t>(stop))
                                          : StopReason::SpanEnd);
    }
  }
}

TEST(TextScanTest, AMarkedPassStopsAtTheFirstLineItCannotPassOver) {
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t room;
    std::size_t next;
    std::size_t grown;
  };
  const std::string comment = std::string(1, '#').append(40, 'c').append("\r\n");  // 43 bytes
  const Case cases[] = {
      {"up to a kept line", comment + comment + "keep\r\n", 255, 86, 0},
      {"up to a line with an LF in it", comment + "#a\nb\r\n", 255, 43, 0},
      {"up to a CR whose LF is past the span", comment + "#ab\r", 255, 43, 0},
      {"a line longer than the room, then stops after it", comment + comment, 10, 43, 41},
      {"up to a NUL", comment + std::string("#a\0\r\n", 5), 255, 43, 0},
      {"all of a span of comments", comment + comment + comment, 255, 129, 0},
      {"a span that ends with the LF just past a word",
       std::string(1, '#').append(62, 'c').append("\r\n"), 255, 65, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both the mapped pass (spans up to the usual buffer) and the scanned
    // one; the padding after the case is never marked.
    for (const std::size_t pad : {std::size_t{0}, std::size_t{600}}) {
      const std::string bytes = c.bytes + std::string(pad, 'p');
      const auto span = span_of(bytes);
      const std::byte* const from = span.get();
      const std::byte* const end = from + bytes.size();
      const MarkedPass pass = pass_marked(from, from, end, '#', true, c.room);
      EXPECT_EQ(static_cast<std::size_t>(pass.next - from), c.next);
      EXPECT_EQ(pass.grown, c.grown);
    }
  }
}

// The marked pass against the rules written out a byte at a time, over
// runs of comment lines of every length with the bytes that need a decision
// put among them: a buffer's worth of them takes the pass a word at a time
// wherever a word holds nothing but line ends, and byte by byte elsewhere.
// Now and then the span begins inside a marked line carried in from the
// buffer before, which the pass takes first or leaves, passing over nothing.
TEST(TextScanTest, AMarkedPassOverABufferOfCommentsReadsAsTheByteRules) {
  struct Expected {
    std::size_t next;
    std::size_t grown;
    bool plain_to_end;
  };
  const auto model = [](const std::string& b, std::size_t room, std::size_t carried) {
    const auto stops = [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == '\x1A'; };
    std::size_t line = 0;
    if (carried != 0) {
      std::size_t at = 0;
      while (at < b.size() && !stops(b[at])) ++at;
      if (at + 1 >= b.size() || b[at] != '\r' || b[at + 1] != '\n') return Expected{0, 0, false};
      line = at + 2;
      if (carried + at > room) return Expected{line, carried + at, false};
    }
    while (line < b.size() && b[line] == '#') {
      std::size_t at = line + 1;
      while (at < b.size() && !stops(b[at])) ++at;
      if (at == b.size()) return Expected{line, 0, true};
      if (b[at] != '\r' || at + 1 == b.size() || b[at + 1] != '\n') break;
      const std::size_t length = at - line;
      line = at + 2;
      if (length > room) return Expected{line, length, false};
    }
    return Expected{line, 0, false};
  };
  std::mt19937 random(1989);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const char specials[] = {'\n', '\0', '\r', '\x1A', '\t', 'k'};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const std::size_t carried = below(3) == 0 ? 1 + below(300) : 0;
    // A carried line's rest, then whole comment lines.
    if (carried != 0) bytes.append(below(80), 'r').append("\r\n");
    while (bytes.size() < 512) {
      std::string line = "#";
      line.append(below(4) == 0 ? below(140) : below(60), 'c');
      bytes += line + "\r\n";
    }
    bytes.resize(below(4) == 0 ? 512 - below(3) : 64 + below(449));
    // Now and then a byte with a rule of its own, or a line without the mark.
    for (std::size_t n = below(3); n > 0; --n) bytes[below(bytes.size())] = specials[below(6)];
    const std::size_t room = below(3) == 0 ? 20 + below(100) : 255;
    SCOPED_TRACE("round " + std::to_string(round));
    const auto span = span_of(bytes);
    const std::byte* const from = span.get();
    const MarkedPass pass = pass_marked(from, from, from + bytes.size(), '#', true, room, carried);
    const Expected expected = model(bytes, room, carried);
    ASSERT_EQ(static_cast<std::size_t>(pass.next - from), expected.next);
    ASSERT_EQ(pass.grown, expected.grown);
    ASSERT_EQ(pass.plain_to_end, expected.plain_to_end);
  }
}

TEST(TextScanTest, WholeLinesAreJudgedAndTheKeptOnesCopiedUpToTheFirstLineTheyCannotTake) {
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t room;      // the longest line memory is held for
    std::size_t out_room;  // the output's room
    std::size_t next;
    std::string written;
    std::size_t kept;
    bool last_kept;
    bool whole_next;
  };
  const std::string kept = std::string(40, 'k').append("\r\n");                    // 42 bytes
  const std::string comment = std::string(1, '#').append(40, 'c').append("\r\n");  // 43 bytes
  const Case cases[] = {
      {"kept lines run together", kept + kept, 255, 512, 84, kept + kept, 2, true, false},
      {"comments and short lines between kept ones", kept + comment + "ab\r\n\r\n" + kept, 255, 512,
       133, kept + kept, 2, true, false},
      {"a dropped line read last", kept + comment, 255, 512, 85, kept, 1, false, false},
      {"tabs are ordinary", "\tab\r\n", 255, 512, 5, "\tab\r\n", 1, true, false},
      {"up to a line with an LF in it", kept + "abc\ndef\r\n", 255, 512, 42, kept, 1, true, false},
      {"up to a NUL", kept + std::string("abc\0\r\n", 6), 255, 512, 42, kept, 1, true, false},
      {"up to a CR without an LF", kept + "abc\rdef\r\n", 255, 512, 42, kept, 1, true, false},
      {"up to a CR without an LF, words before the span's end", kept + "abc\rdef\r\n" + kept + kept,
       255, 512, 42, kept, 1, true, false},
      {"up to a CR with a NUL after it", kept + std::string("abc\r\0\r\n", 7) + kept + kept, 255,
       512, 42, kept, 1, true, false},
      {"up to a Ctrl-Z", kept + "\x1A" + kept, 255, 512, 42, kept, 1, true, false},
      {"up to a CR whose LF is past the span", kept + "abc\r", 255, 512, 42, kept, 1, true, false},
      {"up to a line longer than the room", kept + comment, 40, 512, 42, kept, 1, true, true},
      {"up to a kept line the output has no room for", kept + kept, 255, 83, 42, kept, 1, true,
       true},
      {"up to a CR that ends the span with a word", std::string(63, 'k').append("\r"), 255, 512, 0,
       "", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto span = span_of(c.bytes);
    const std::byte* const from = span.get();
    const WholeLineRule rule{true, '#', true, 3, c.room};
    std::string out(512, '\0');
    const WholeLines done = copy_whole_lines(from, from, from + c.bytes.size(), rule,
                                             reinterpret_cast<std::byte*>(out.data()), c.out_room);
    EXPECT_EQ(static_cast<std::size_t>(done.next - from), c.next);
    EXPECT_EQ(out.substr(0, done.written), c.written);
    EXPECT_EQ(done.kept, c.kept);
    EXPECT_EQ(done.last_kept(), c.last_kept);
    EXPECT_EQ(done.whole_next(), c.whole_next);
  }
}

TEST(TextScanTest, WholeLinesAreJudgedByTheEdgesOfEveryRule) {
  struct Case {
    const char* label;
    WholeLineRule rule;
    std::size_t out_room;
    std::string written;
    std::size_t next;
    bool whole_next;
  };
  // An empty line, a one-byte line, a marked one and a four-byte one.
  const std::string bytes = "\r\nx\r\n#c\r\nabcd\r\n";
  const Case cases[] = {
      {"no least length keeps empty lines", {true, '#', true, 0, 255}, 512, "\r\nx\r\nabcd\r\n", 15,
       false},
      {"a least length of one drops only the empty one", {true, '#', true, 1, 255}, 512,
       "x\r\nabcd\r\n", 15, false},
      {"no mark keeps the marked line", {false, 0, true, 2, 255}, 512, "#c\r\nabcd\r\n", 15, false},
      {"no memory yet: only the empty line is read", {true, '#', true, 0, 0}, 512, "\r\n", 2, true},
      {"memory below the least length: the short lines read, dropped", {true, '#', true, 4, 2}, 512,
       "", 9, true},
      {"room for one line end", {true, '#', true, 0, 255}, 2, "\r\n", 2, true},
      {"no room in the output", {true, '#', true, 0, 255}, 1, "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* from = reinterpret_cast<const std::byte*>(bytes.data());
    std::string out(512, '\0');
    const WholeLines done = copy_whole_lines(from, from, from + bytes.size(), c.rule,
                                             reinterpret_cast<std::byte*>(out.data()), c.out_room);
    EXPECT_EQ(out.substr(0, done.written), c.written);
    EXPECT_EQ(static_cast<std::size_t>(done.next - from), c.next);
    EXPECT_EQ(done.whole_next(), c.whole_next);
  }
}

// A line the scans stop at because the span ends before its CR is said to
// hold only ordinary bytes to the end when it does, so that the reader takes
// them without a scan; never when anything in it would stop a scan.
TEST(TextScanTest, TheLineAScanStopsAtIsSaidToBePlainToTheEndOnlyWhenItIs) {
  struct Case {
    const char* label;
    std::string last;  // the last line, begun with the mark, up to the span's end
    bool plain;
  };
  const Case cases[] = {
      {"ordinary bytes", "#abc", true}, {"a tab among them", "#a\tb", true},
      {"the mark alone", "#", true},    {"a CR at the end", "#ab\r", false},
      {"an LF", "#a\nb", false},        {"a NUL", std::string("#a\0b", 4), false},
      {"a Ctrl-Z", "#a\x1A", false},    {"nothing: the span ends with a line", "", false},
  };
  const std::string comment = std::string(1, '#').append(40, 'c').append("\r\n");
  const std::string kept = std::string(40, 'k').append("\r\n");
  const WholeLineRule rule{true, '#', true, 3, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& before : {comment, kept}) {
      const std::string bytes = before + before + c.last;
      const auto span = span_of(bytes);
      const std::byte* const from = span.get();
      const std::byte* const end = from + bytes.size();
      if (before == comment) {
        const MarkedPass pass = pass_marked(from, from, end, '#', true, 255);
        EXPECT_EQ(static_cast<std::size_t>(pass.next - from), 2 * comment.size());
        EXPECT_EQ(pass.plain_to_end, c.plain);
      }
      std::string out(512, '\0');
      const WholeLines done =
          copy_whole_lines(from, from, end, rule, reinterpret_cast<std::byte*>(out.data()), 512);
      EXPECT_EQ(static_cast<std::size_t>(done.next - from), 2 * before.size());
      EXPECT_EQ(done.plain_to_end(), c.plain);
    }
  }
  // A span longer than one buffer: the scans say nothing of what lies past
  // the part they looked at.
  const std::string long_last = std::string(1, '#').append(600, 'x');
  const auto* from = reinterpret_cast<const std::byte*>(long_last.data());
  std::string out(512, '\0');
  EXPECT_FALSE(copy_whole_lines(from, from, from + long_last.size(), rule,
                                reinterpret_cast<std::byte*>(out.data()), 512)
                   .plain_to_end());
  EXPECT_FALSE(pass_marked(from, from, from + long_last.size(), '#', true, 255).plain_to_end);
}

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
