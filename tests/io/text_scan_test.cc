// The line cursor alone, on whichever look is in use: the suite runs once
// as chosen at start-up, once with TANDIFEX_NARROW_SCAN set, which forces
// the narrowest vector look, and once with it "words", the DOS build's.
// Every span lies in an allocation of exactly its size (span_of), so that
// a look past it is one the sanitizer build reports.
#include "io/text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "support/text_reader_rig.h"

namespace tandifex {
namespace {

const bool SCAN_OVERRIDE_APPLIED = [] {
  apply_scan_override();
  return true;
}();

std::unique_ptr<std::byte[]> span_of(const std::string& bytes) {
  auto span = std::make_unique<std::byte[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(span.get(), bytes.data(), bytes.size());
  return span;
}

const DropRule STRIP_RULE{std::byte{'#'}, 3};

TEST(TextScanTest, TheOverrideFromTheEnvironmentTakes) {
  ASSERT_TRUE(SCAN_OVERRIDE_APPLIED);
  const char* const narrow = std::getenv("TANDIFEX_NARROW_SCAN");
  if (narrow != nullptr && std::string(narrow) == "words") {
    EXPECT_EQ(scan_width(), ScanWidth::Words);
  } else if (narrow != nullptr && std::string(narrow) != "0") {
    EXPECT_EQ(scan_width(), ScanWidth::Narrow);
  }
  const ScanWidth in_use = scan_width();
  TEST_use_scan_width(ScanWidth::Words);
  EXPECT_EQ(scan_width(), ScanWidth::Words);
  // Back to what was in use, the override again where it was set.
  TEST_use_scan_width(in_use);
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
  // Long runs, so that whole words and their tails are both crossed.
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
    const auto span = span_of(c.bytes);
    const std::byte* const from = span.get();
    const Stop stop = find_stop(from, from + c.bytes.size(), c.mark_ends_data);
    EXPECT_EQ(stop.at - from, static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(stop.reason, c.reason);
  }
}

TEST(TextScanTest, AScanFindsTheFirstStopWhereverItLiesInSpansOfEveryLength) {
  // Every length up to past two of the widest words, every place for the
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
      const auto span = span_of(bytes);
      const std::byte* const from = span.get();
      const Stop found = find_stop(from, from + length, true);
      EXPECT_EQ(found.at - from, static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(found.reason, at < length ? static_cast<StopReason>(static_cast<uint8_t>(stop))
                                          : StopReason::SpanEnd);
    }
  }
}

// What copy_whole_lines answers, with the output's bytes.
struct Copied {
  std::size_t next;
  std::size_t next_end;
  std::string written;
  std::size_t kept;
  LineEnding next_ending;
  bool last_kept;
  bool operator==(const Copied&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Copied& c) {
  return out << "{next " << c.next << ", end " << c.next_end << ", written " << c.written.size()
             << ", kept " << c.kept << ", ending " << static_cast<int>(c.next_ending)
             << ", last kept " << c.last_kept << "}";
}

// `carried`, `carried_marked`: the span begins inside a line begun before.
// `room` is the memory held for the line read first; `after_kept`, where
// given, that for the line after a kept one (the two turn about).
Copied copy_of(const std::string& bytes, const DropRule& rule, std::size_t room,
               std::size_t out_room, std::size_t from_at = 0, std::size_t carried = 0,
               bool carried_marked = false, std::optional<std::size_t> after_kept = {}) {
  const auto span = span_of(bytes);
  const std::byte* const buffer = span.get();
  std::string out(out_room, '\0');
  const WholeRun run =
      copy_whole_lines(buffer, buffer + from_at, buffer + bytes.size(),
                       {rule, room, after_kept.value_or(room), true,
                        reinterpret_cast<std::byte*>(out.data()), out_room, carried,
                        carried_marked});
  return {static_cast<std::size_t>(run.next - buffer),
          static_cast<std::size_t>(run.next_end - buffer),
          out.substr(0, run.written),
          run.kept,
          run.next_ending,
          run.last_kept};
}

// The same, a byte at a time as the text rules read a disk file's buffer.
Copied model_of(const std::string& b, const DropRule& rule, std::size_t room,
                std::size_t out_room, std::size_t from_at = 0, std::size_t carried = 0,
                bool carried_marked = false, std::optional<std::size_t> after_kept = {}) {
  // From the first kept line on, the lesser room holds.
  const std::size_t room_once_kept = std::min(room, after_kept.value_or(room));
  const auto stops = [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == '\x1A'; };
  Copied c{from_at, 0, "", 0, LineEnding::SpanEnd, false};
  if (carried != 0) {
    // Read only where its rest is whole and the line is dropped.
    std::size_t at = from_at;
    while (at < b.size() && !stops(b[at])) ++at;
    c.next_end = at;
    const bool whole = at + 1 < b.size() && b[at] == '\r' && b[at + 1] == '\n';
    c.next_ending = whole ? LineEnding::CrLf
                          : at == b.size() ? LineEnding::SpanEnd : LineEnding::ByteRules;
    const std::size_t length = carried + at - from_at;
    if (!whole || length > room || !(carried_marked || length < rule.min_length)) return c;
    c.next = at + 2;
  }
  for (;;) {
    std::size_t at = c.next;
    while (at < b.size() && !stops(b[at])) ++at;
    c.next_end = at;
    if (at == b.size()) {
      c.next_ending = LineEnding::SpanEnd;
      return c;
    }
    if (b[at] != '\r' || at + 1 == b.size() || b[at + 1] != '\n') {
      c.next_ending = LineEnding::ByteRules;
      return c;
    }
    c.next_ending = LineEnding::CrLf;
    const std::size_t length = at - c.next;
    if (length > room) return c;
    const bool marked = length != 0 && rule.mark && b[c.next] == static_cast<char>(*rule.mark);
    const bool kept = !(marked || length < rule.min_length);
    if (kept) {
      if (c.written.size() + length + 2 > out_room) return c;
      c.written += b.substr(c.next, length + 2);
      ++c.kept;
      room = room_once_kept;
    }
    c.last_kept = kept;
    c.next = at + 2;
  }
}

TEST(TextScanTest, WholeLinesAreJudgedAndTheKeptOnesCopiedUpToTheFirstLineTheyCannotTake) {
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t room;      // the longest line memory is held for
    std::size_t out_room;  // the output's room
    Copied copied;
    std::optional<std::size_t> after_kept = {};  // the room after a kept line, where not room
  };
  const std::string kept = std::string(40, 'k').append("\r\n");                    // 42 bytes
  const std::string comment = std::string(1, '#').append(40, 'c').append("\r\n");  // 43 bytes
  using E = LineEnding;
  const Case cases[] = {
      {"kept lines run together", kept + kept, 255, 512,
       {84, 84, kept + kept, 2, E::SpanEnd, true}},
      {"comments and short lines between kept ones", kept + comment + "ab\r\n\r\n" + kept, 255,
       512, {133, 133, kept + kept, 2, E::SpanEnd, true}},
      {"a dropped line read last", kept + comment, 255, 512, {85, 85, kept, 1, E::SpanEnd, false}},
      {"tabs are ordinary", "\tab\r\n", 255, 512, {5, 5, "\tab\r\n", 1, E::SpanEnd, true}},
      {"up to a line with an LF in it", kept + "abc\ndef\r\n", 255, 512,
       {42, 45, kept, 1, E::ByteRules, true}},
      {"up to a NUL", kept + std::string("abc\0\r\n", 6), 255, 512,
       {42, 45, kept, 1, E::ByteRules, true}},
      {"up to a CR without an LF", kept + "abc\rdef\r\n" + kept + kept, 255, 512,
       {42, 45, kept, 1, E::ByteRules, true}},
      {"up to a CR with a NUL after it", kept + std::string("abc\r\0\r\n", 7) + kept, 255, 512,
       {42, 45, kept, 1, E::ByteRules, true}},
      {"up to a Ctrl-Z", kept + "\x1A" + kept, 255, 512, {42, 42, kept, 1, E::ByteRules, true}},
      {"up to a CR whose LF is past the span", kept + "abc\r", 255, 512,
       {42, 45, kept, 1, E::ByteRules, true}},
      {"up to a CR that ends the span with a word", std::string(63, 'k').append("\r"), 255, 512,
       {0, 63, "", 0, E::ByteRules, false}},
      {"up to a CR LF just past a word", std::string(63, 'k').append("\r\n"), 255, 512,
       {65, 65, std::string(63, 'k').append("\r\n"), 1, E::SpanEnd, true}},
      {"a CR that ends a word, its LF the next word's first",
       std::string(63, 'k') + "\r\n" + kept, 255, 512,
       {107, 107, std::string(63, 'k') + "\r\n" + kept, 2, E::SpanEnd, true}},
      {"up to a line that runs on", kept + "#abc", 255, 512, {42, 46, kept, 1, E::SpanEnd, true}},
      {"up to a line longer than the room", kept + comment, 40, 512,
       {42, 83, kept, 1, E::CrLf, true}},
      {"up to a kept line the output has no room for", kept + comment + kept, 255, 83,
       {85, 125, kept, 1, E::CrLf, false}},
      // The line after a kept one may go to the other storage.
      {"up to a line after a kept one longer than its room", kept + comment, 255, 512,
       {42, 83, kept, 1, E::CrLf, true}, 39},
      {"dropped lines keep the first room", comment + comment + kept, 41, 512,
       {128, 128, kept, 1, E::SpanEnd, true}, 0},
      {"after a kept line the lesser room holds", kept + kept + comment + kept, 255, 512,
       {84, 125, kept + kept, 2, E::CrLf, true}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(copy_of(c.bytes, STRIP_RULE, c.room, c.out_room, 0, 0, false, c.after_kept),
              c.copied);
    EXPECT_EQ(model_of(c.bytes, STRIP_RULE, c.room, c.out_room, 0, 0, false, c.after_kept),
              c.copied);
  }
}

TEST(TextScanTest, WholeLinesAreJudgedByTheEdgesOfEveryRule) {
  struct Case {
    const char* label;
    DropRule rule;
    std::size_t room;
    std::size_t out_room;
    std::string written;
    std::size_t next;
  };
  // An empty line, a one-byte line, a marked one and a four-byte one.
  const std::string bytes = "\r\nx\r\n#c\r\nabcd\r\n";
  const std::byte mark{'#'};
  const Case cases[] = {
      {"no least length keeps empty lines", {mark, 0}, 255, 512, "\r\nx\r\nabcd\r\n", 15},
      {"a least length of one drops only the empty one", {mark, 1}, 255, 512, "x\r\nabcd\r\n", 15},
      {"no mark keeps the marked line", {std::nullopt, 2}, 255, 512, "#c\r\nabcd\r\n", 15},
      {"no memory yet: only the empty line is read", {mark, 0}, 0, 512, "\r\n", 2},
      {"memory below the least length: the short lines read, dropped", {mark, 4}, 2, 512, "", 9},
      {"room for one line end", {mark, 0}, 255, 2, "\r\n", 2},
      {"no room in the output", {mark, 0}, 255, 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Copied copied = copy_of(bytes, c.rule, c.room, c.out_room);
    EXPECT_EQ(copied.written, c.written);
    EXPECT_EQ(copied.next, c.next);
    EXPECT_EQ(copied, model_of(bytes, c.rule, c.room, c.out_room));
  }
}

// The cursor against the rules written out a byte at a time, over buffers
// of lines of every kind (comments, kept lines, short and empty ones, long
// and short, lone marks) with the bytes that need a decision put among
// them, begun anywhere in the buffer (inside a line carried in, too) and
// cut anywhere, every word edge among the places; now and then a buffer
// larger than the cursor maps at once.
TEST(TextScanTest, TheCursorReadsABufferOfLinesOfEveryKindAsTheByteRules) {
  std::mt19937 random(1989);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const char specials[] = {'\n', '\0', '\r', '\x1A', '\t', 'k', '#'};
  const std::string kinds[] = {"#", "#", "#", "k", "", "ab", "\t"};
  for (int round = 0; round < 4000; ++round) {
    const std::size_t size = below(4) == 0 ? 1100 : 512;
    std::string bytes;
    while (bytes.size() < size) {
      std::string line = kinds[below(std::size(kinds))];
      line.append(below(5) == 0 ? below(140) : below(50), below(2) == 0 ? 'c' : '\xe9');
      bytes += line + "\r\n";
    }
    bytes.resize(below(4) == 0 ? size - below(3) : 1 + below(size));
    for (std::size_t n = below(3); n > 0; --n) bytes[below(bytes.size())] = specials[below(7)];
    const std::size_t from = below(3) == 0 ? below(bytes.size()) : 0;
    const std::size_t room = below(3) == 0 ? below(120) : 255;
    const std::size_t after_kept = below(3) == 0 ? below(120) : room;
    const std::size_t out_room = below(3) == 0 ? below(300) : 512;
    const DropRule rule = below(4) == 0 ? KEEP_EVERY_LINE : STRIP_RULE;
    // Now and then the span begins inside a line carried in.
    const std::size_t carried = below(3) == 0 ? 1 + below(3) : 0;
    const bool carried_marked = below(2) == 0;
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(copy_of(bytes, rule, room, out_room, from, carried, carried_marked, after_kept),
              model_of(bytes, rule, room, out_room, from, carried, carried_marked, after_kept));
  }
}

}  // namespace
}  // namespace tandifex
