// The line cursor of text_scan.h, written once over the looks of
// text_scan_looks.h and built for each.
#include "io/text_scan.h"

#include <algorithm>
#include <cstring>

#include "io/dos_text.h"
#include "io/text_scan_looks.h"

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

// Whether a byte ends a run of ordinary bytes: CR, LF or NUL, and Ctrl-Z
// where it ends the data.
[[gnu::always_inline]] inline bool stops_run(uint8_t byte, bool mark_ends_data) {
  return byte == CR || byte == LF || byte == NUL || (byte == END_OF_DATA_MARK && mark_ends_data);
}

// The map of a span too short to hold a whole word, a byte at a time: out
// of line and rare, so that it takes no registers from the loops.
template <class Look>
[[gnu::noinline]] typename Look::Word map_bytes(const std::byte* from, std::size_t count) {
  using Word = typename Look::Word;
  Word bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<uint8_t>(from[i]) <= END_OF_DATA_MARK) {
      bits |= Word{1} << (i * Look::BYTE_BITS + Look::BYTE_BITS - 1);
    }
  }
  return bits;
}

// The byte a bit of a map names.
template <class Look>
[[gnu::always_inline]] inline const std::byte* byte_of(const std::byte* word,
                                                       typename Look::Word bits) {
  return word + lowest_set_bit(bits) / Look::BYTE_BITS;
}

// The map of the `rest` bytes from `word`, fewer than a word: taken from
// the whole word that ends with them where the bytes from `lowest` on hold
// one.
template <class Look>
[[gnu::always_inline]] inline typename Look::Word map_rest(const Look& look,
                                                           const std::byte* lowest,
                                                           const std::byte* word,
                                                           std::size_t rest) {
  if (static_cast<std::size_t>(word + rest - lowest) >= Look::WIDTH) {
    return look.low(word + rest - Look::WIDTH) >> ((Look::WIDTH - rest) * Look::BYTE_BITS);
  }
  return map_bytes<Look>(word, rest);
}

// Whether the two bytes at `at` are CR LF, both in one load. (The builtin,
// since the DOS build, having no library, would make std::memcpy a call.)
[[gnu::always_inline]] inline bool is_line_end(const std::byte* at) {
  static constexpr std::byte LINE_END[2] = {std::byte{CR}, std::byte{LF}};
  uint16_t pair;
  uint16_t line_end;
  __builtin_memcpy(&pair, at, 2);
  __builtin_memcpy(&line_end, LINE_END, 2);
  return pair == line_end;
}

// A found line: it begins at `begin` and ends at `end` as `ending` says.
struct FoundLine {
  const std::byte* begin;
  const std::byte* end;
  LineEnding ending;
};

// The cursor: maps a span a batch of words at a time (the look's BATCH),
// walks each batch's map a bit at a time, and yields each line. Every line
// of a span is one bit to it, its CR (with the LF after it, which is the
// next bit); the other bits are control bytes that a line may hold (a
// tab), passed over, or the rare bytes that stop it. The span's last byte
// is left out of the map, so that every CR mapped has a byte after it to
// look at, and is looked at alone where the map ends.
template <class Look>
class LineCursor {
 public:
  using Word = typename Look::Word;
  // The maps of a batch of words, held apart from the cursor so that the
  // compiler keeps the cursor itself in registers.
  using Batch = Word[Look::BATCH];

  [[gnu::always_inline]] LineCursor(const Look& look, Batch& batch, const std::byte* buffer,
                                    const std::byte* from, const std::byte* end,
                                    bool mark_ends_data)
      : look_(look),
        map_(batch),
        buffer_(buffer),
        last_(end - 1),
        last_word_(reinterpret_cast<uintptr_t>(end - 1) - Look::WIDTH),
        to_map_(from),
        begins_(from),
        mark_ends_data_(mark_ends_data) {
    if (map_batch()) {
      bits_ = *mapped_;
    } else {
      // Nothing to map: the first step past the empty map asks for the
      // next batch, which has none either.
      bits_ = 0;
      mapped_end_ = mapped_ + 1;
    }
  }

  // The line at the cursor, which stays there: pass() takes a whole one
  // (CrLf) and moves on to the next.
  [[gnu::always_inline]] FoundLine next() {
    for (;;) {
      while (bits_ == 0) {
        if (++mapped_ == mapped_end_) [[unlikely]] {
          if (!map_batch()) return at_last_byte();
        } else {
          word_ += Look::WIDTH;
        }
        bits_ = *mapped_;
      }
      const std::byte* const at = byte_of<Look>(word_, bits_);
      bits_ &= bits_ - 1;
      if (is_line_end(at)) [[likely]] {
        // The LF's bit is the lowest left, or in the next word.
        bits_ &= bits_ - 1;
        return {begins_, at, LineEnding::CrLf};
      }
      // The LF of a CR that ended the word before is passed over here, off
      // the way of every other word.
      if (at < begins_) continue;
      const auto byte = static_cast<uint8_t>(*at);
      if (byte == CR || stops_run(byte, mark_ends_data_)) {
        return {begins_, at, LineEnding::ByteRules};
      }
    }
  }
  [[gnu::always_inline]] void pass(const FoundLine& line) { begins_ = line.end + 2; }
  const std::byte* position() const { return begins_; }

 private:
  // Maps the next words, a batch of them at most, short of the span's last
  // byte, and answers whether there was one. A batch is mapped before any
  // of its bits is taken, so that no word's map waits on the lines of the
  // word before.
  [[gnu::always_inline]] bool map_batch() {
    const std::byte* word = Look::skip(to_map_, last_);
    word_ = word;
    std::size_t count = 0;
    for (; count < Look::BATCH && reinterpret_cast<uintptr_t>(word) <= last_word_;
         ++count, word += Look::WIDTH) {
      map_[count] = look_.low(word);
    }
    if (count < Look::BATCH && word < last_) {
      map_[count++] = map_rest(look_, buffer_, word, static_cast<std::size_t>(last_ - word));
      word = last_;
    }
    to_map_ = word;
    mapped_ = map_;
    mapped_end_ = map_ + count;
    return count != 0;
  }

  // The map has run out: the line goes on to the span's last byte, which
  // may be one that stops it (a CR among them, whose LF the span does not
  // show).
  [[gnu::always_inline]] FoundLine at_last_byte() const {
    if (begins_ <= last_ && stops_run(static_cast<uint8_t>(*last_), mark_ends_data_)) {
      return {begins_, last_, LineEnding::ByteRules};
    }
    return {begins_, last_ + 1, LineEnding::SpanEnd};
  }

  const Look& look_;
  Word* const map_;
  const std::byte* const buffer_;
  const std::byte* const last_;  // the span's last byte
  // Where the last word that ends short of it begins: an address, since
  // in a span shorter than a word it lies before the span.
  const uintptr_t last_word_;
  const std::byte* to_map_;  // the first byte not yet mapped
  const std::byte* word_;    // the word being taken
  const std::byte* begins_;  // where the line at the cursor begins
  Word bits_;                // its bits not yet taken
  const Word* mapped_;       // its map
  const Word* mapped_end_;   // past the batch's last map
  const bool mark_ends_data_;
};

template <class Look>
[[gnu::always_inline]] inline WholeRun copy_whole_lines_with(const std::byte* buffer,
                                                             const std::byte* line,
                                                             const std::byte* end,
                                                             const WholeLineRun& ask) {
  const Look look;
  typename LineCursor<Look>::Batch batch;
  LineCursor<Look> cursor(look, batch, buffer, line, end, ask.mark_ends_data);
  // The rule in registers: the copies below may write anywhere.
  const DropRule judge = ask.rule;
  // An empty line's first byte is its CR, which marks no line: a mark of
  // CR is taken as none, and a line's first byte is compared alone.
  const unsigned mark = judge.mark_value() == CR ? 0x100 : judge.mark_value();
  // The memory held for the next line: once a kept line has handed its
  // storage over, the lesser of the two, which either line may be read into.
  std::size_t room = ask.room;
  const std::size_t room_once_kept = std::min(ask.room, ask.room_after_kept);
  std::byte* out = ask.out;
  std::byte* const out_start = out;
  std::byte* const out_end = out + ask.out_room;
  FoundLine found;
  if (ask.carried != 0) {
    // The rest of a line begun before: passed over only where whole and
    // dropped; any other is the reader's to take.
    found = cursor.next();
    const std::size_t length = ask.carried + static_cast<std::size_t>(found.end - found.begin);
    if (found.ending != LineEnding::CrLf || length > room ||
        !judge.drops(ask.carried_marked, length)) {
      return {line, found.end, 0, 0, found.ending, false};
    }
    cursor.pass(found);
  }
  // The kept lines read since the last dropped one, not yet copied out. A
  // kept line whose CR lies past `full` would take its CR LF past the
  // output's end.
  const std::byte* run_begins = cursor.position();
  const std::byte* run_ends = run_begins;
  auto full = reinterpret_cast<uintptr_t>(run_begins) + ask.out_room - 2;
  std::size_t kept = 0;
  bool full_after_drop = false;
  for (;;) {
    found = cursor.next();
    if (found.ending != LineEnding::CrLf) break;
    const auto length = static_cast<std::size_t>(found.end - found.begin);
    if (length > room) break;
    const bool marked = std::to_integer<unsigned>(*found.begin) == mark;
    if (!judge.drops(marked, length)) {
      if (found.begin != run_ends) {
        // A line dropped before this one: the run so far goes out, and the
        // next begins here.
        const auto pending = static_cast<std::size_t>(run_ends - run_begins);
        if (pending != 0) std::memcpy(out, run_begins, pending);
        out += pending;
        run_begins = found.begin;
        run_ends = found.begin;
        full = reinterpret_cast<uintptr_t>(found.begin) +
               static_cast<std::size_t>(out_end - out) - 2;
      }
      if (reinterpret_cast<uintptr_t>(found.end) > full) {
        // After a flush the line read last was a dropped one.
        full_after_drop = found.begin != line && run_begins == found.begin;
        break;
      }
      run_ends = found.end + 2;
      ++kept;
      room = room_once_kept;
    }
    cursor.pass(found);
  }
  const auto pending = static_cast<std::size_t>(run_ends - run_begins);
  if (pending != 0) std::memcpy(out, run_begins, pending);
  const std::byte* const next = cursor.position();
  return {next,
          found.end,
          static_cast<std::size_t>(out + pending - out_start),
          kept,
          found.ending,
          next != line && kept != 0 && run_ends == next && !full_after_drop};
}

template <class Look>
[[gnu::always_inline]] inline Stop find_stop_with(const std::byte* from, const std::byte* end,
                                                  bool mark_ends_data) {
  const Look look;
  const auto stop_in = [&](const std::byte* word, typename Look::Word bits) -> const std::byte* {
    for (; bits != 0; bits &= bits - 1) {
      const std::byte* const at = byte_of<Look>(word, bits);
      if (stops_run(static_cast<uint8_t>(*at), mark_ends_data)) return at;
    }
    return nullptr;
  };
  // The whole words, then what is left of the span.
  const std::byte* word = Look::skip(from, end);
  for (; end - word >= static_cast<std::ptrdiff_t>(Look::WIDTH);
       word = Look::skip(word + Look::WIDTH, end)) {
    if (const auto bits = look.low(word); bits != 0) {
      if (const std::byte* const at = stop_in(word, bits)) {
        return {at, static_cast<StopReason>(*at)};
      }
    }
  }
  if (word < end) {
    const auto rest = static_cast<std::size_t>(end - word);
    if (const std::byte* const at = stop_in(word, map_rest(look, from, word, rest))) {
      return {at, static_cast<StopReason>(*at)};
    }
  }
  return {end, StopReason::SpanEnd};
}

// ---- The builds --------------------------------------------------------

// Each build is the one body above, instantiated for its look.
WholeRun copy_whole_lines_words(const std::byte* buffer, const std::byte* line,
                                const std::byte* end, const WholeLineRun& run) {
  return copy_whole_lines_with<LookWords>(buffer, line, end, run);
}
Stop find_stop_words(const std::byte* from, const std::byte* end, bool mark_ends_data) {
  return find_stop_with<LookWords>(from, end, mark_ends_data);
}
// Four bytes a word, the only look of a build without SSE2, is built in
// every build, for its tests.
constexpr Scanners WORDS = {copy_whole_lines_words, find_stop_words};

#ifdef __SSE2__
WholeRun copy_whole_lines_sse2(const std::byte* buffer, const std::byte* line,
                                const std::byte* end, const WholeLineRun& run) {
  return copy_whole_lines_with<LookSse2>(buffer, line, end, run);
}
Stop find_stop_sse2(const std::byte* from, const std::byte* end, bool mark_ends_data) {
  return find_stop_with<LookSse2>(from, end, mark_ends_data);
}
constexpr Scanners SSE2 = {copy_whole_lines_sse2, find_stop_sse2};
#endif

#ifdef TANDIFEX_HAVE_AVX2
// Flattened, so that the look's AVX2 code is inlined into code built for
// AVX2, templates and all.
[[gnu::target("avx2"), gnu::flatten]] WholeRun copy_whole_lines_avx2(const std::byte* buffer,
                                                                     const std::byte* line,
                                                                     const std::byte* end,
                                                                     const WholeLineRun& run) {
  return copy_whole_lines_with<LookAvx2>(buffer, line, end, run);
}
[[gnu::target("avx2"), gnu::flatten]] Stop find_stop_avx2(const std::byte* from,
                                                          const std::byte* end,
                                                          bool mark_ends_data) {
  return find_stop_with<LookAvx2>(from, end, mark_ends_data);
}
constexpr Scanners AVX2 = {copy_whole_lines_avx2, find_stop_avx2};
#endif

#ifdef __SSE2__
constexpr Scanners NARROW = SSE2;
#else
constexpr Scanners NARROW = WORDS;
#endif

#ifdef TANDIFEX_HAVE_AVX2
// glibc has asked the processor what it has, and the system whether it keeps
// the wide registers, before any constructor runs. GCC's own check asks
// again, a round of CPUID instructions that a virtual machine answers
// slowly.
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
  if (processor_has_avx2()) return AVX2;
#endif
  return NARROW;
}

// Set by TEST_use_scan_width, which may run among the static constructors
// before the choice below.
constinit bool width_forced = false;

}  // namespace

namespace scan_detail {
constinit Scanners active = NARROW;
}  // namespace scan_detail

namespace {

const Scanners CHOSEN = chosen_at_start_up();
const bool CHOICE_MADE = [] {
  if (!width_forced) scan_detail::active = CHOSEN;
  return true;
}();

}  // namespace

ScanWidth scan_width() {
  if (scan_detail::active.find_stop == WORDS.find_stop) return ScanWidth::Words;
  return scan_detail::active.find_stop == NARROW.find_stop ? ScanWidth::Narrow : ScanWidth::Wide;
}

void TEST_use_scan_width(std::optional<ScanWidth> width) {
  width_forced = width.has_value();
  if (!width) {
    scan_detail::active = CHOSEN;
  } else if (*width == ScanWidth::Words) {
    scan_detail::active = WORDS;
  } else if (*width == ScanWidth::Narrow) {
    scan_detail::active = NARROW;
  } else {
    scan_detail::active = CHOSEN;
  }
}

}  // namespace tandifex
