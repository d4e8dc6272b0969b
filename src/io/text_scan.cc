// The scanners of text_scan.h, in their SSE2 and AVX2 builds.
//
// Text has about one byte of 1Ah or below per line, its CR (the LF after it
// is taken with it), so each scan looks for those bytes a block at a time
// and then decides about the one it found. The choice of build is made per
// call of a whole pass or a whole run, never per block of bytes, so that
// each build is compiled with its block scan inlined.
#include "io/text_scan.h"

#include <algorithm>
#include <cstring>

#include "io/dos_text.h"
#include "io/text_scan_blocks.h"

// glibc's header is written for C (it names `_Bool`), which GCC's C++
// takes and clang's does not; a clang build asks the processor itself.
#if defined(TANDIFEX_HAVE_AVX2) && defined(__GLIBC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define TANDIFEX_GLIBC_FEATURES 1
#endif

namespace tandifex {

namespace {

static_assert(static_cast<uint8_t>(StopReason::Nul) == NUL &&
              static_cast<uint8_t>(StopReason::LineFeed) == LF &&
              static_cast<uint8_t>(StopReason::CarriageReturn) == CR &&
              static_cast<uint8_t>(StopReason::EndOfData) == END_OF_DATA_MARK);

// The first byte from `from` on, before `end`, that stops a run, and why;
// `end` when there is none. `FindLow` is one of the find_low_byte scans.
// The reason is the byte already loaded for the decision, so saying it
// costs nothing.
template <const std::byte* (*FindLow)(const std::byte*, const std::byte*)>
[[gnu::always_inline]] inline Stop scan_to_stop(const std::byte* from, const std::byte* end,
                                                bool ctrl_z_stops) {
  for (;; ++from) {
    from = FindLow(from, end);
    if (from == end) return {end, StopReason::SpanEnd};
    const auto byte = static_cast<uint8_t>(*from);
    if (stops_run(byte, ctrl_z_stops)) return {from, static_cast<StopReason>(byte)};
  }
}

// Passes over the lines from `line` on that begin with `mark` and end with
// CR LF before `end`. What such a line holds between its mark and its CR is
// ordinary bytes, all of which count, so a line needs no more than its CR
// found: its length is where the CR is. A line longer than the longest line,
// or with any other stop before its CR, or one whose CR LF is not in the
// buffer, is where the pass stops. One longer than `room` stops it too,
// after that line, so the caller can give it its room in memory.
template <const std::byte* (*FindLow)(const std::byte*, const std::byte*)>
[[gnu::always_inline]] inline MarkedPass pass_marked_scanned(const std::byte* line,
                                                             const std::byte* end, uint8_t mark,
                                                             bool ctrl_z_stops, std::size_t room,
                                                             std::size_t carried) {
  // A line carried into a span this long is left to the byte rules.
  if (carried != 0) return {line, 0};
  while (line < end && static_cast<uint8_t>(*line) == mark) {
    const std::byte* const stop = scan_to_stop<FindLow>(line + 1, end, ctrl_z_stops).at;
    if (end - stop < 2 || static_cast<uint8_t>(stop[0]) != CR ||
        static_cast<uint8_t>(stop[1]) != LF) {
      break;
    }
    const auto length = static_cast<std::size_t>(stop - line);
    if (length > MAX_LINE_LENGTH) break;
    line = stop + 2;
    if (length > room) [[unlikely]] {
      return {line, length};
    }
  }
  return {line, 0};
}

// ---- The pass over marked lines, from a map of the buffer ----
//
// Scanning each comment line for its CR makes every line wait for the one
// before it: where the next line begins is known only once this one's CR
// has been found, a load and a scan later. At some forty bytes a line that
// wait, not the scanning, was most of the pass's time. So a buffer of the
// usual size is mapped 64 bytes at a time, one bit for each byte of 1Ah or
// below, and the pass takes the bits in turn: each line's CR and LF are
// two of them, and finding the next bit does not wait on memory.

// The most bytes the pass maps, a buffer of the usual size; a larger one
// is scanned line by line.
constexpr std::size_t MAP_BYTES = DEFAULT_BUFFER_SIZE;
static_assert(MAP_BYTES < MAX_LINE_LENGTH, "a mapped line is never too long");

// pass_marked, for at most MAP_BYTES bytes from `line` on. `buffer` is
// where the buffer begins: the bytes past the last whole 64 are mapped from
// the 64 that end with them, where the buffer has that many, rather than
// one at a time.
template <class WordLook, bool WordsAtOnce>
[[gnu::always_inline]] inline MarkedPass pass_marked_mapped(const std::byte* buffer,
                                                            const std::byte* line,
                                                            const std::byte* end, uint8_t mark,
                                                            bool ctrl_z_stops, std::size_t room,
                                                            std::size_t carried) {
  if (line == end || (carried == 0 && static_cast<uint8_t>(line[0]) != mark)) return {line, 0};
  // Where the line being passed over begins: before `line`, for a line
  // carried in, which is why it is an address and not a pointer. Until
  // that line is passed over the pass has passed over nothing.
  const auto start = reinterpret_cast<uintptr_t>(line);
  uintptr_t begins = start - carried;
  const auto at_address = [](uintptr_t address) {
    return reinterpret_cast<const std::byte*>(address);
  };
  const auto byte_at = [](uintptr_t address) {
    return static_cast<uint8_t>(*reinterpret_cast<const std::byte*>(address));
  };
  const auto passed = [&] { return begins < start ? line : at_address(begins); };
  const auto span_end = reinterpret_cast<uintptr_t>(end);
  const WordLook look;
  // Whether the word's first byte is the LF of a CR that ended the word
  // before, as a bit.
  uint64_t lf_carried = 0;
  for (const std::byte* word = line; word < end; word += 64) {
    const auto rest = static_cast<std::size_t>(end - word);
    const auto word_at = reinterpret_cast<uintptr_t>(word);
    uint64_t bits = 0;
    if (rest >= 64) {
      const WordBits found = look.low_and_cr(word);
      // A word whose only low bytes are CRs and the bytes right after them
      // (the first of them the LF of a CR that ended the word before) holds
      // nothing but line ends to decide: those bytes are LFs or not, and
      // only the CRs need looking at, one a line.
      if (WordsAtOnce && found.low == (found.cr | found.cr << 1 | lf_carried)) {
        // With two bytes of the span past the word, every CR's LF and the
        // byte after that lie in the span: the span's end needs no look a
        // line, but in the span's last word.
        const bool inside = rest >= 66;
        for (uint64_t crs = found.cr; crs != 0; crs &= crs - 1) {
          const uintptr_t at = word_at + lowest_set_bit(crs);
          if ((!inside && at + 1 == span_end) || byte_at(at + 1) != LF) return {passed(), 0};
          const auto length = static_cast<std::size_t>(at - begins);
          begins = at + 2;
          if (length > room) [[unlikely]] {
            return {at_address(begins), length};
          }
          if ((!inside && begins == span_end) || byte_at(begins) != mark) {
            return {at_address(begins), 0};
          }
        }
        lf_carried = found.cr >> 63;
        continue;
      }
      bits = found.low;
    } else if (end - buffer >= 64) {
      bits = look.low(end - 64) >> (64 - rest);
    } else {
      for (std::size_t i = 0; i < rest; ++i) {
        if (static_cast<uint8_t>(word[i]) <= END_OF_DATA_MARK) bits |= uint64_t{1} << i;
      }
    }
    while (bits != 0) {
      const uintptr_t at = word_at + lowest_set_bit(bits);
      bits &= bits - 1;
      // The line's mark itself (whatever byte a rule makes the mark), or
      // the LF of a line passed over, left in the word before.
      if (at <= begins) continue;
      const auto byte = byte_at(at);
      // The line's first stop after its mark: a CR with an LF next, or the
      // line is left for the byte rules.
      if (byte != CR) {
        if (stops_run(byte, ctrl_z_stops)) return {passed(), 0};
        continue;  // a tab, say: ordinary
      }
      if (at + 1 == span_end || byte_at(at + 1) != LF) return {passed(), 0};
      const auto length = static_cast<std::size_t>(at - begins);
      begins = at + 2;
      if (length > room) [[unlikely]] {
        return {at_address(begins), length};
      }
      // The LF's bit is the next one, or in the next word.
      bits &= bits - 1;
      if (begins == span_end || byte_at(begins) != mark) return {at_address(begins), 0};
    }
    lf_carried = uint64_t{begins == word_at + 65};
  }
  // A line carried in that goes on past the span is left to the byte rules.
  if (begins < start) return {line, 0};
  // The last line goes on past the span, with no stop in what it has here.
  // (The mark itself is not looked at: it is no stop for the text rules'
  // mark, but may be one for a mark of some other rule.)
  return {at_address(begins), 0, begins != span_end && !stops_run(mark, ctrl_z_stops)};
}

// ---- Whole lines read and copied, from a map of the buffer ----
//
// The same map serves a run of lines of every kind: each line that ends
// with CR LF in the buffer and has no other stop is judged by its first
// byte and its length alone, and the kept ones, which are the buffer's
// bytes as they stand, CR LF included, are copied out a run of adjacent
// lines at a time.

// Whether the two bytes at `at` are CR LF, both in one load.
[[gnu::always_inline]] inline bool is_line_end(const std::byte* at) {
  static constexpr std::byte LINE_END[2] = {std::byte{CR}, std::byte{LF}};
  uint16_t pair;
  uint16_t line_end;
  std::memcpy(&pair, at, 2);
  std::memcpy(&line_end, LINE_END, 2);
  return pair == line_end;
}

// One bit for each of the bytes from `from`, before `end`, that is 1Ah or
// below, for at most 64 bytes; `buffer` as for pass_marked_mapped.
template <class WordLook>
[[gnu::always_inline]] inline uint64_t low_bits_before(const WordLook& look,
                                                       const std::byte* buffer,
                                                       const std::byte* from,
                                                       const std::byte* end) {
  const auto rest = static_cast<std::size_t>(end - from);
  if (rest >= 64) return look.low(from);
  if (end - buffer >= 64) return look.low(end - 64) >> (64 - rest);
  uint64_t bits = 0;
  for (std::size_t i = 0; i < rest; ++i) {
    if (static_cast<uint8_t>(from[i]) <= END_OF_DATA_MARK) bits |= uint64_t{1} << i;
  }
  return bits;
}

template <class WordLook>
[[gnu::always_inline]] inline WholeLines copy_whole_lines_mapped(
    const std::byte* buffer, const std::byte* line, const std::byte* end, const WholeLineRule& rule,
    std::byte* out, std::size_t out_room) {
  // A line longer than the map is never whole in it.
  const std::byte* const span_end = end;
  if (end - line > static_cast<std::ptrdiff_t>(MAP_BYTES)) end = line + MAP_BYTES;
  // No byte is the mark of a rule without one.
  const unsigned mark = rule.has_mark ? rule.mark : 0x100;
  // One compare tells a line of a length to keep from one too short or
  // too long, both rare: a length past the room wraps below the least
  // kept. Where the room is below the least, no length is kept here.
  // An empty line, which has no first byte to be the mark, is one of them.
  const std::size_t least = std::max<std::size_t>(rule.min_length, 1);
  const bool any_kept = rule.room >= least;
  const std::size_t least_kept = any_kept ? least : SIZE_MAX / 2;
  const std::size_t lengths_kept = any_kept ? rule.room - least : 0;
  std::byte* const out_start = out;
  std::byte* const out_end = out + out_room;
  const std::byte* begins = line;  // where the line being read begins
  // The kept lines not yet copied out, bound for `out`. A line whose CR
  // lies past `full` would take its CR LF past the output's end.
  const std::byte* run_begins = line;
  const std::byte* run_ends = line;
  auto full = reinterpret_cast<uintptr_t>(line) + out_room - 2;
  std::size_t kept = 0;
  bool whole_next = false;
  bool plain_to_end = false;
  const WordLook look;
  // Takes the low byte at `at`, the lowest of `bits`, which it clears, and
  // the LF after it with it; says whether the run stops there. Before the
  // span's last word, the byte after every low byte is in the span.
  const auto take = [&]<bool InLastWord>(const std::byte* word, uint64_t& bits)
      __attribute__((always_inline)) {
    const std::byte* const at = word + lowest_set_bit(bits);
    bits &= bits - 1;
    if (at < begins) return false;  // the LF of the line before, left in the word before
    // The line's first stop is its CR: with an LF next, the line is whole.
    // Before the last word the two bytes are looked at as one.
    if (InLastWord || !is_line_end(at)) [[unlikely]] {
      const auto byte = static_cast<uint8_t>(*at);
      if (byte != CR) {
        // Left to the byte rules, or a tab, say: ordinary.
        return stops_run(byte, rule.mark_ends_data);
      }
      if ((InLastWord && at + 1 == end) || static_cast<uint8_t>(at[1]) != LF) return true;
    }
    const auto length = static_cast<std::size_t>(at - begins);
    bool keep;
    if (length - least_kept > lengths_kept) [[unlikely]] {
      if (length > rule.room) {
        whole_next = true;
        return true;
      }
      // Too short, or empty: an empty line is too short only for a
      // least length.
      keep = length == 0 && rule.min_length == 0;
    } else {
      keep = static_cast<uint8_t>(*begins) != mark;
    }
    if (keep) {
      if (begins != run_ends) [[unlikely]] {
        // A line dropped before this one: the run so far goes out, and
        // the next begins here.
        const auto run = static_cast<std::size_t>(run_ends - run_begins);
        std::memcpy(out, run_begins, run);
        out += run;
        run_begins = begins;
        run_ends = begins;
        full = reinterpret_cast<uintptr_t>(begins) + static_cast<std::size_t>(out_end - out) - 2;
      }
      if (reinterpret_cast<uintptr_t>(at) > full) {
        whole_next = true;
        return true;
      }
      run_ends = at + 2;
      ++kept;
    }
    begins = at + 2;
    // The LF's bit is the next one, or in the next word.
    bits &= bits - 1;
    return false;
  };
  const std::byte* word = line;
  for (; end - word > 64; word += 64) {
    for (uint64_t bits = look.low(word); bits != 0;) {
      if (take.template operator()<false>(word, bits)) goto done;
    }
  }
  for (; word < end; word += 64) {
    for (uint64_t bits = low_bits_before(look, buffer, word, end); bits != 0;) {
      if (take.template operator()<true>(word, bits)) goto done;
    }
  }
  // Every bit taken: the line at `begins` has no stop up to the map's end,
  // which is the span's when the span was not cut to the map.
  plain_to_end = begins != end && end == span_end;
done:
  const auto run = static_cast<std::size_t>(run_ends - run_begins);
  std::memcpy(out, run_begins, run);
  const auto written = static_cast<std::size_t>(out + run - out_start);
  // The last line read was kept when the kept run ends where reading did.
  const bool last_kept = begins != line && run_ends == begins;
  return {begins, written, kept,
          static_cast<uint8_t>((last_kept ? WholeLines::LAST_KEPT : 0) |
                               (whole_next ? WholeLines::WHOLE_NEXT : 0) |
                               (plain_to_end ? WholeLines::PLAIN_TO_END : 0))};
}

#ifdef TANDIFEX_WORD_LOOK
// copy_whole_lines, each line taken by its scan: the same lines read, kept
// and copied as copy_whole_lines_mapped reads, keeps and copies them.
template <const std::byte* (*FindLow)(const std::byte*, const std::byte*)>
[[gnu::always_inline]] inline WholeLines copy_whole_lines_scanned(const std::byte* line,
                                                                 const std::byte* end,
                                                                 const WholeLineRule& rule,
                                                                 std::byte* out,
                                                                 std::size_t out_room) {
  const std::byte* const span_end = end;
  if (end - line > static_cast<std::ptrdiff_t>(MAP_BYTES)) end = line + MAP_BYTES;
  const unsigned mark = rule.has_mark ? rule.mark : 0x100;
  std::byte* const out_start = out;
  std::byte* const out_end = out + out_room;
  const std::byte* begins = line;
  const std::byte* run_begins = line;
  const std::byte* run_ends = line;
  std::size_t kept = 0;
  bool whole_next = false;
  bool plain_to_end = false;
  for (;;) {
    const Stop stop = scan_to_stop<FindLow>(begins, end, rule.mark_ends_data);
    if (stop.reason == StopReason::SpanEnd) {
      plain_to_end = begins != end && end == span_end;
      break;
    }
    const std::byte* const at = stop.at;
    if (stop.reason != StopReason::CarriageReturn || end - at < 2 ||
        static_cast<uint8_t>(at[1]) != LF) {
      break;
    }
    const auto length = static_cast<std::size_t>(at - begins);
    if (length > rule.room) {
      whole_next = true;
      break;
    }
    const bool keep = length == 0 ? rule.min_length == 0
                                  : length >= rule.min_length &&
                                        static_cast<uint8_t>(*begins) != mark;
    if (keep) {
      if (begins != run_ends) {
        const auto run = static_cast<std::size_t>(run_ends - run_begins);
        std::memcpy(out, run_begins, run);
        out += run;
        run_begins = begins;
        run_ends = begins;
      }
      // The line's bytes and its CR LF must fit in what is left.
      if (static_cast<std::size_t>(at + 2 - run_begins) >
          static_cast<std::size_t>(out_end - out)) {
        whole_next = true;
        break;
      }
      run_ends = at + 2;
      ++kept;
    }
    begins = at + 2;
  }
  const auto run = static_cast<std::size_t>(run_ends - run_begins);
  std::memcpy(out, run_begins, run);
  const auto written = static_cast<std::size_t>(out + run - out_start);
  const bool last_kept = begins != line && run_ends == begins;
  return {begins, written, kept,
          static_cast<uint8_t>((last_kept ? WholeLines::LAST_KEPT : 0) |
                               (whole_next ? WholeLines::WHOLE_NEXT : 0) |
                               (plain_to_end ? WholeLines::PLAIN_TO_END : 0))};
}
#endif

#ifdef TANDIFEX_WORD_LOOK
// The build where there is no SSE2 and no 64-bit register.
Stop find_stop_words(const std::byte* from, const std::byte* end, bool ctrl_z_stops) {
  return scan_to_stop<find_low_byte_words>(from, end, ctrl_z_stops);
}

// pass_marked, each line taken by its scan, with what pass_marked_mapped
// does at the span's ends: a line carried in is passed over first, and the
// last line, marked and going on past the span with no stop in what it
// has here, is said to be plain to the end, so that the reader carries it
// across the load rather than taking it by the byte rules.
MarkedPass pass_marked_words(const std::byte*, const std::byte* line, const std::byte* end,
                             uint8_t mark, bool ctrl_z_stops, std::size_t room,
                             std::size_t carried) {
  // Where the line being passed over begins, counted back for one carried in.
  std::size_t before = carried;
  const std::byte* from = line;
  if (carried == 0) {
    if (line == end || static_cast<uint8_t>(*line) != mark) return {line, 0};
    from = line + 1;
  }
  const std::byte* begins = line;
  for (;;) {
    const Stop stop = scan_to_stop<find_low_byte_words>(from, end, ctrl_z_stops);
    if (stop.reason == StopReason::SpanEnd) {
      // A line carried in that goes on past the span is left to the byte
      // rules, as one with a mark that is a stop of its own rule.
      if (before != 0) return {line, 0};
      return {begins, 0, !stops_run(mark, ctrl_z_stops)};
    }
    const std::byte* const at = stop.at;
    if (stop.reason != StopReason::CarriageReturn || end - at < 2 ||
        static_cast<uint8_t>(at[1]) != LF) {
      return {before != 0 ? line : begins, 0};
    }
    const auto length = before + static_cast<std::size_t>(at - begins);
    if (length > MAX_LINE_LENGTH) return {before != 0 ? line : begins, 0};
    before = 0;
    begins = at + 2;
    if (length > room) [[unlikely]] {
      return {begins, length};
    }
    if (begins == end || static_cast<uint8_t>(*begins) != mark) return {begins, 0};
    from = begins + 1;
  }
}

WholeLines copy_whole_lines_words(const std::byte*, const std::byte* line, const std::byte* end,
                                  const WholeLineRule& rule, std::byte* out,
                                  std::size_t out_room) {
  return copy_whole_lines_scanned<find_low_byte_words>(line, end, rule, out, out_room);
}

constexpr Scanners NARROW = {find_stop_words, pass_marked_words, copy_whole_lines_words};
#else
// The builds: one for every processor and one for those with AVX2.
Stop find_stop_sse2(const std::byte* from, const std::byte* end, bool ctrl_z_stops) {
  return scan_to_stop<find_low_byte_sse2>(from, end, ctrl_z_stops);
}

MarkedPass pass_marked_sse2(const std::byte* buffer, const std::byte* line, const std::byte* end,
                            uint8_t mark, bool ctrl_z_stops, std::size_t room,
                            std::size_t carried) {
  if (end - line <= static_cast<std::ptrdiff_t>(MAP_BYTES)) {
    // A mark among the low bytes would be one of them to the word's look.
    if (mark > END_OF_DATA_MARK) {
      return pass_marked_mapped<WordLookSse2<true>, true>(buffer, line, end, mark, ctrl_z_stops,
                                                          room, carried);
    }
    return pass_marked_mapped<WordLookSse2<true>, false>(buffer, line, end, mark, ctrl_z_stops,
                                                         room, carried);
  }
  return pass_marked_scanned<find_low_byte_sse2>(line, end, mark, ctrl_z_stops, room, carried);
}

WholeLines copy_whole_lines_sse2(const std::byte* buffer, const std::byte* line,
                                 const std::byte* end, const WholeLineRule& rule, std::byte* out,
                                 std::size_t out_room) {
  return copy_whole_lines_mapped<WordLookSse2<false>>(buffer, line, end, rule, out, out_room);
}

#ifdef TANDIFEX_HAVE_AVX2
[[gnu::target("avx2"), gnu::flatten]] Stop find_stop_avx2(const std::byte* from,
                                                          const std::byte* end, bool ctrl_z_stops) {
  return scan_to_stop<find_low_byte_avx2>(from, end, ctrl_z_stops);
}

[[gnu::target("avx2"), gnu::flatten]] MarkedPass pass_marked_avx2(
    const std::byte* buffer, const std::byte* line, const std::byte* end, uint8_t mark,
    bool ctrl_z_stops, std::size_t room, std::size_t carried) {
  if (end - line <= static_cast<std::ptrdiff_t>(MAP_BYTES)) {
    // A mark among the low bytes would be one of them to the word's look.
    if (mark > END_OF_DATA_MARK) {
      return pass_marked_mapped<WordLookAvx2<true>, true>(buffer, line, end, mark, ctrl_z_stops,
                                                          room, carried);
    }
    return pass_marked_mapped<WordLookAvx2<true>, false>(buffer, line, end, mark, ctrl_z_stops,
                                                         room, carried);
  }
  return pass_marked_scanned<find_low_byte_avx2>(line, end, mark, ctrl_z_stops, room, carried);
}

[[gnu::target("avx2"), gnu::flatten]] WholeLines copy_whole_lines_avx2(
    const std::byte* buffer, const std::byte* line, const std::byte* end, const WholeLineRule& rule,
    std::byte* out, std::size_t out_room) {
  return copy_whole_lines_mapped<WordLookAvx2<false>>(buffer, line, end, rule, out, out_room);
}
#endif

constexpr Scanners NARROW = {find_stop_sse2, pass_marked_sse2, copy_whole_lines_sse2};
#endif

#ifdef TANDIFEX_HAVE_AVX2
// glibc has asked the processor what it has, and the system whether it keeps
// the wide registers, before any constructor runs. GCC's own check asks
// again, a round of CPUID instructions that a virtual machine answers
// slowly: about 0.08 ms of a run that strips one small file.
bool processor_has_avx2() {
#ifdef TANDIFEX_GLIBC_FEATURES
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  // This runs among the static constructors, which may come before the
  // one that fills in what the processor has.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#endif
}
#endif

Scanners chosen_at_start_up() {
#ifdef TANDIFEX_HAVE_AVX2
  if (processor_has_avx2()) return {find_stop_avx2, pass_marked_avx2, copy_whole_lines_avx2};
#endif
  return NARROW;
}

// Set by TEST_use_narrow_scan, which may run among the static constructors
// before the choice below.
constinit bool narrow_forced = false;

}  // namespace

namespace scan_detail {
constinit Scanners active = NARROW;
}  // namespace scan_detail

namespace {

const Scanners CHOSEN = chosen_at_start_up();
const bool CHOICE_MADE = [] {
  if (!narrow_forced) scan_detail::active = CHOSEN;
  return true;
}();

}  // namespace

ScanWidth scan_width() {
  return scan_detail::active.find_stop == NARROW.find_stop ? ScanWidth::Narrow : ScanWidth::Wide;
}

void TEST_use_narrow_scan(bool narrow) {
  narrow_forced = narrow;
  scan_detail::active = narrow ? NARROW : CHOSEN;
}

}  // namespace tandifex
