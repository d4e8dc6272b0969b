// The scanners under the text reader: pure functions over a span of bytes
// that find where the DOS text rules next have a decision to make, and say
// why they stopped there. They read nothing but the span and keep no state.
//
// Each comes in two builds, sixteen bytes at a time (SSE2, or a byte at a
// time where there is none) and thirty-two (AVX2); the wider is chosen once
// at start-up where the processor has it. TEST_use_narrow_scan forces the
// narrower, so that the same tests run over both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandifex {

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

// Where a pass over marked lines stopped: `next` is the first byte not
// passed over. `grown` is 0 when the pass stopped at a line it cannot pass
// over (one that does not begin with the mark, that has another stop before
// its CR, that is too long, or whose CR LF is past the span); it is nonzero
// when the last line passed over is longer than the room the caller said it
// had, and is then that line's length.
// `plain_to_end` says that the line at `next` holds nothing but ordinary
// bytes from there to the span's end, so that a reader taking it on need
// not scan them again (it is false wherever that is not known).
struct MarkedPass {
  const std::byte* next;
  std::size_t grown;
  bool plain_to_end = false;
};

// How a run of whole lines is judged (see copy_whole_lines): a line that
// begins with `mark` (when `has_mark`) or has fewer than `min_length` bytes
// is dropped, every other one kept.
struct WholeLineRule {
  bool has_mark;
  uint8_t mark;
  bool mark_ends_data;
  std::size_t min_length;
  // The longest line the caller has memory for.
  std::size_t room;
};

// Where copy_whole_lines stopped: `next` is the first byte not read;
// `written` bytes were put at the output, of `kept` lines; `last_kept`
// says whether the last line read was one of them. `whole_next` says
// whether the line at `next` is whole, and was left for its length or for
// the output's room; otherwise it is one only the byte rules can take.
// `plain_to_end` as for MarkedPass.
struct WholeLines {
  const std::byte* next;
  std::size_t written;
  std::size_t kept;
  // The three answers, bits of one byte stored at once: a caller that looks
  // at two of them loads them together, and a load that spans stores of
  // their own would wait for both.
  enum : uint8_t { LAST_KEPT = 1, WHOLE_NEXT = 2, PLAIN_TO_END = 4 };
  uint8_t answers;

  bool last_kept() const { return (answers & LAST_KEPT) != 0; }
  bool whole_next() const { return (answers & WHOLE_NEXT) != 0; }
  bool plain_to_end() const { return (answers & PLAIN_TO_END) != 0; }
};

struct Scanners {
  // The first byte from `from` on, before `end`, that ends a run of
  // ordinary bytes: CR, LF or NUL, and Ctrl-Z when `mark_ends_data`.
  Stop (*find_stop)(const std::byte* from, const std::byte* end, bool mark_ends_data);
  // Passes over the lines from `line` on that begin with `mark` and end
  // with CR LF before `end`, as the text rules would read them: what such a
  // line holds between its mark and its CR is ordinary bytes, all of which
  // count, so its length is where its CR is. `buffer` is where the span's
  // buffer begins; the pass may look at bytes of it before `line`, never
  // outside it. `room` is the longest line the caller has memory for.
  // `carried` nonzero says that `line` goes on with a marked line begun
  // before it, of that many bytes so far: it is passed over first, its
  // length counted from where it began. One the pass cannot pass over
  // (another stop before its CR, or its CR LF not in the span) leaves the
  // pass at `line`, having passed over nothing.
  MarkedPass (*pass_marked)(const std::byte* buffer, const std::byte* line, const std::byte* end,
                            uint8_t mark, bool mark_ends_data, std::size_t room,
                            std::size_t carried);
  // Reads the lines from `line` on that end with CR LF before `end` and
  // have no other stop before their CR, judging each by `rule`, and puts
  // each kept one, its CR LF with it, at `out`, which has room for
  // `out_room` bytes: a kept line's bytes are the buffer's as they stand.
  // Stops before the first line that is not such a line, that is longer
  // than `rule.room`, or that is kept and does not fit in what is left of
  // the output's room. `buffer` is as for pass_marked.
  WholeLines (*copy_whole_lines)(const std::byte* buffer, const std::byte* line,
                                 const std::byte* end, const WholeLineRule& rule, std::byte* out,
                                 std::size_t out_room);
};

namespace scan_detail {
// The build in use; set once at start-up.
extern Scanners active;
}  // namespace scan_detail

inline Stop find_stop(const std::byte* from, const std::byte* end, bool mark_ends_data) {
  return scan_detail::active.find_stop(from, end, mark_ends_data);
}

inline MarkedPass pass_marked(const std::byte* buffer, const std::byte* line, const std::byte* end,
                              uint8_t mark, bool mark_ends_data, std::size_t room,
                              std::size_t carried = 0) {
  return scan_detail::active.pass_marked(buffer, line, end, mark, mark_ends_data, room, carried);
}

inline WholeLines copy_whole_lines(const std::byte* buffer, const std::byte* line,
                                   const std::byte* end, const WholeLineRule& rule, std::byte* out,
                                   std::size_t out_room) {
  return scan_detail::active.copy_whole_lines(buffer, line, end, rule, out, out_room);
}

enum class ScanWidth : uint8_t { Narrow, Wide };

// The build in use.
ScanWidth scan_width();

// Forces the narrow build (true), or goes back to the one start-up chose.
void TEST_use_narrow_scan(bool narrow);

}  // namespace tandifex
