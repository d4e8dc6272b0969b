// The line cursor under the text reader: pure functions over a span of a
// file's buffer that find its lines by the DOS text rules. They read
// nothing but the span and keep no state.
//
// A file's lines end with CR LF nearly always and hold no other byte of 1Ah
// or below, so the cursor maps the span a word of bytes at a time, one bit
// for each such byte, and takes the bits in turn: a CR with its LF after it
// ends a line whole. Anything rarer (a NUL, an LF of a line's own, a lone
// CR, the 1Ah that ends the data, the span's end) stops it, and the reader
// takes that line by the byte rules.
//
// The map comes from a look (text_scan_looks.h): sixteen bytes a compare
// (SSE2), thirty-two (AVX2, chosen once at start-up where the processor has
// it), or four a word by a subtraction's borrow (the DOS build's, built in
// every build). TEST_use_scan_width forces one, so that the same tests run
// over each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tandifex {

// Which lines a reading passes over: those whose first byte is `mark`, when
// there is one, and those shorter than `min_length`. The one rule of every
// reading, whole lines and the byte rules' alike.
struct DropRule {
  std::optional<std::byte> mark;
  std::size_t min_length = 0;

  // The mark as a value to compare a byte with: above every byte where
  // the rule has none.
  unsigned mark_value() const { return mark ? std::to_integer<unsigned>(*mark) : 0x100; }
  bool marks(std::byte first) const { return std::to_integer<unsigned>(first) == mark_value(); }
  bool drops(bool marked, std::size_t length) const { return marked || length < min_length; }
};

// The rule read_line reads by: every line is kept.
inline constexpr DropRule KEEP_EVERY_LINE{std::nullopt, 0};

// Why a scan stopped: the byte it stopped at, or the span's end. Each
// reason is the value of its byte, so that a scan says why it stopped for
// the price of one load.
enum class StopReason : uint8_t {
  Nul = 0x00,             // a NUL
  LineFeed = 0x0A,        // an LF
  CarriageReturn = 0x0D,  // a CR
  EndOfData = 0x1A,       // a Ctrl-Z, where it ends the data
  SpanEnd = 0xFF,         // the span ran out first
};

struct Stop {
  const std::byte* at;  // the byte that stopped the scan; the span's end for SpanEnd
  StopReason reason;
};

// How the line at the cursor ends, as far as the span shows.
enum class LineEnding : uint8_t {
  CrLf,       // whole: a CR and its LF, in the span
  SpanEnd,    // nothing but ordinary bytes up to the span's end
  ByteRules,  // a NUL, an LF, a lone CR, a CR the span ends with, or a 1Ah
};

// A run of whole lines read as read_line reads them. `next` is the first
// line not read; the cursor found it ending at `next_end` (its CR, the byte
// that needs the byte rules, or the span's end), as `next_ending` says.
// `written` bytes of `kept` lines were put at the output; `last_kept` says
// whether the last line read was one of them.
struct WholeRun {
  const std::byte* next;
  const std::byte* next_end;
  std::size_t written;
  std::size_t kept;
  LineEnding next_ending;
  bool last_kept;
};

// What copy_whole_lines is asked to do with the lines of a span: judge them
// by `rule`, take none longer than the memory the reader holds for it
// (`room` for the line read first; each kept line hands its storage over,
// so the line after one has `room_after_kept`, the two turning about, and
// from the first kept line on the cursor holds to the lesser of them),
// put each kept one with its CR LF at `out`, which has room for
// `out_room` bytes, and treat a 1Ah as the end of the data where
// `mark_ends_data` (a disk file). `carried`, where not 0, says the span
// begins inside a line begun before it, of that many bytes so far, marked
// as `carried_marked` says.
struct WholeLineRun {
  const DropRule& rule;
  std::size_t room;
  std::size_t room_after_kept;
  bool mark_ends_data;
  std::byte* out;
  std::size_t out_room;
  std::size_t carried = 0;
  bool carried_marked = false;
};

// The cursor's two uses, each built once for every look; the look in use
// is chosen once at start-up.
struct Scanners {
  // Reads the lines whole in the span from `line` on as `run` asks, a kept
  // line's bytes being the buffer's as they stand. Stops at the first line
  // that is not whole, that is longer than the room, or that is kept and
  // does not fit in what is left of the output's room; that line is left
  // unread. A line carried in is read first, only where it is dropped:
  // its rest is whole and it is marked or too short. `buffer` is where the
  // span's buffer begins: the cursor may look at its bytes before `line`,
  // never outside it.
  WholeRun (*copy_whole_lines)(const std::byte* buffer, const std::byte* line,
                               const std::byte* end, const WholeLineRun& run);
  // The first byte from `from` on, before `end`, that ends a run of
  // ordinary bytes: CR, LF or NUL, and Ctrl-Z when `mark_ends_data`. For
  // the byte rules, which take a line the cursor cannot.
  Stop (*find_stop)(const std::byte* from, const std::byte* end, bool mark_ends_data);
};

namespace scan_detail {
// The look in use; set once at start-up.
extern Scanners active;
}  // namespace scan_detail

inline WholeRun copy_whole_lines(const std::byte* buffer, const std::byte* line,
                                 const std::byte* end, const WholeLineRun& run) {
  return scan_detail::active.copy_whole_lines(buffer, line, end, run);
}

inline Stop find_stop(const std::byte* from, const std::byte* end, bool mark_ends_data) {
  return scan_detail::active.find_stop(from, end, mark_ends_data);
}

// Words: four bytes a word (the DOS build's look); Narrow: the narrowest
// vector look the build has (SSE2), or Words where it has none; Wide: AVX2.
enum class ScanWidth : uint8_t { Words, Narrow, Wide };

// The look in use.
ScanWidth scan_width();

// Forces a look (Wide: the one start-up chose), or with nothing goes back to
// the one start-up chose.
void TEST_use_scan_width(std::optional<ScanWidth> width);

}  // namespace tandifex
