#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// The wider scan needs the x86 intrinsics and GCC's per-function targets;
// with SSE2 there, both are. TANDIFEX_NO_AVX2 leaves it out, so that the
// narrower scan can be tested on a machine that has AVX2.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(TANDIFEX_NO_AVX2)
#include <immintrin.h>
#define TANDIFEX_HAVE_AVX2 1
#endif

#include "frame/messages.h"
#include "io/channels.h"

namespace tandifex {

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t NUL = 0x00;
constexpr uint8_t END_OF_DATA_MARK = 0x1A;
constexpr int NO_DROP_MARK = -1;

// Whether a byte ends a run of ordinary bytes in read_line: CR, LF or NUL,
// and Ctrl-Z where it ends the data.
bool stops_run(std::byte at, bool ctrl_z_stops) {
  const auto byte = static_cast<uint8_t>(at);
  return byte == CR || byte == LF || byte == NUL || (byte == END_OF_DATA_MARK && ctrl_z_stops);
}

// The first byte from `from` on, before `end`, that is 1Ah or below: the
// bytes that may stop a run, with a few other control bytes among them,
// which the caller passes over after a look. Text has about one such byte
// per line, its CR (the LF after it is taken with it), so the scan takes
// sixteen bytes at a time where the processor can.
[[gnu::always_inline]] inline const std::byte* find_low_byte_sse2(const std::byte* from,
                                                                  const std::byte* end) {
#ifdef __SSE2__
  const __m128i highest = _mm_set1_epi8(static_cast<char>(END_OF_DATA_MARK));
  for (; end - from >= 16; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest), block);
    const int found = _mm_movemask_epi8(low);
    if (found != 0) return from + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  while (from < end && static_cast<uint8_t>(*from) > END_OF_DATA_MARK) ++from;
  return from;
}

#ifdef TANDIFEX_HAVE_AVX2
// The same, thirty-two bytes at a time: a line of text of about forty bytes
// then takes two looks rather than three. Built for processors that have
// AVX2 and chosen at run time (see the scanners below). It is not forced
// inline, as the SSE2 scan is: the templates that call it are not built for
// AVX2 themselves, so the compiler refuses. The AVX2 scanners are flattened
// instead, which inlines it, templates and all, into code built for AVX2.
[[gnu::target("avx2")]] inline const std::byte* find_low_byte_avx2(
    const std::byte* from, const std::byte* end) {
  const __m256i highest = _mm256_set1_epi8(static_cast<char>(END_OF_DATA_MARK));
  for (; end - from >= 32; from += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(block, highest), block);
    const int found = _mm256_movemask_epi8(low);
    if (found != 0) return from + __builtin_ctz(static_cast<unsigned>(found));
  }
  // The last few bytes of the buffer, a line's end among them as often as
  // not, are taken as the narrower scan takes them.
  return find_low_byte_sse2(from, end);
}
#endif

// The first byte from `from` on, before `end`, that stops a run; `end` when
// there is none. `FindLow` is one of the find_low_byte scans.
template <const std::byte* (*FindLow)(const std::byte*, const std::byte*)>
[[gnu::always_inline]] inline const std::byte* find_stop(const std::byte* from,
                                                         const std::byte* end, bool ctrl_z_stops) {
  for (;; ++from) {
    from = FindLow(from, end);
    if (from == end || stops_run(*from, ctrl_z_stops)) return from;
  }
}

// Where a pass over marked lines stopped: `next` is the first byte not
// passed over; `grown` is nonzero when the last line passed over is longer
// than the room the caller said it had, and is then that line's length.
struct MarkedPass {
  const std::byte* next;
  std::size_t grown;
};

// Passes over the lines from `line` on that begin with `mark` and end with
// CR LF before `end`. What such a line holds between its mark and its CR is
// ordinary bytes, all of which count, so a line needs no more than its CR
// found: its length is where the CR is. A line longer than the longest line,
// or with any other stop before its CR, or one whose CR LF is not in the
// buffer, is where the pass stops. One longer than `room` stops it too,
// after that line, so the caller can give it its room in memory.
template <const std::byte* (*FindLow)(const std::byte*, const std::byte*)>
[[gnu::always_inline]] inline MarkedPass pass_marked(const std::byte* line, const std::byte* end,
                                                     uint8_t mark, bool ctrl_z_stops,
                                                     std::size_t room) {
  while (line < end && static_cast<uint8_t>(*line) == mark) {
    const std::byte* const stop = find_stop<FindLow>(line + 1, end, ctrl_z_stops);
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

// The most bytes the pass maps; a larger buffer is scanned line by line.
constexpr std::size_t MAP_BYTES = DEFAULT_BUFFER_SIZE;
static_assert(MAP_BYTES < MAX_LINE_LENGTH, "a mapped line is never too long");

// One bit for each of the 64 bytes from `from` that is 1Ah or below.
[[gnu::always_inline]] inline uint64_t low_bits_sse2(const std::byte* from) {
  uint64_t bits = 0;
#ifdef __SSE2__
  const __m128i highest = _mm_set1_epi8(static_cast<char>(END_OF_DATA_MARK));
  for (unsigned i = 0; i < 4; ++i) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest), block);
    bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(low))} << (16 * i);
  }
#else
  for (unsigned i = 0; i < 64; ++i) {
    if (static_cast<uint8_t>(from[i]) <= END_OF_DATA_MARK) bits |= uint64_t{1} << i;
  }
#endif
  return bits;
}

#ifdef TANDIFEX_HAVE_AVX2
[[gnu::target("avx2")]] inline uint64_t low_bits_avx2(const std::byte* from) {
  const __m256i highest = _mm256_set1_epi8(static_cast<char>(END_OF_DATA_MARK));
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
  const auto low_first = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(first, highest), first)));
  const auto low_second = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(second, highest), second)));
  return uint64_t{low_first} | uint64_t{low_second} << 32;
}
#endif

// pass_marked, for at most MAP_BYTES bytes from `line` on. `buffer` is
// where the buffer begins: the bytes past the last whole 64 are mapped from
// the 64 that end with them, where the buffer has that many, rather than
// one at a time.
template <uint64_t (*LowBits)(const std::byte*)>
[[gnu::always_inline]] inline MarkedPass pass_marked_mapped(const std::byte* buffer,
                                                            const std::byte* line,
                                                            const std::byte* end, uint8_t mark,
                                                            bool ctrl_z_stops, std::size_t room) {
  const auto size = static_cast<std::size_t>(end - line);
  if (size == 0 || static_cast<uint8_t>(line[0]) != mark) return {line, 0};
  std::size_t begins = 0;  // where the line being passed over begins, from `line`
  for (std::size_t word = 0; 64 * word < size; ++word) {
    const std::size_t rest = size - 64 * word;
    uint64_t bits = 0;
    if (rest >= 64) {
      bits = LowBits(line + 64 * word);
    } else if (end - buffer >= 64) {
      bits = LowBits(end - 64) >> (64 - rest);
    } else {
      for (std::size_t i = 0; i < rest; ++i) {
        if (static_cast<uint8_t>(line[64 * word + i]) <= END_OF_DATA_MARK) bits |= uint64_t{1} << i;
      }
    }
    while (bits != 0) {
      const std::size_t at = 64 * word + static_cast<std::size_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      // The line's mark itself (whatever byte a rule makes the mark), or
      // the LF of a line passed over, left in the word before.
      if (at <= begins) continue;
      const std::byte byte = line[at];
      if (!stops_run(byte, ctrl_z_stops)) continue;  // a tab, say: ordinary
      // The line's first stop after its mark: a CR with an LF next, or the
      // line is left for the byte rules.
      if (static_cast<uint8_t>(byte) != CR || at + 1 == size ||
          static_cast<uint8_t>(line[at + 1]) != LF) {
        return {line + begins, 0};
      }
      const std::size_t length = at - begins;
      begins = at + 2;
      if (length > room) [[unlikely]] {
        return {line + begins, length};
      }
      // The LF's bit is the next one, or in the next word.
      bits &= bits - 1;
      if (begins == size || static_cast<uint8_t>(line[begins]) != mark) return {line + begins, 0};
    }
  }
  return {line + begins, 0};  // the last line goes on past the buffer
}

// The scanners, in one version for every processor and one for those with
// AVX2, chosen once at start-up. The choice is made per call of a whole
// pass or a whole run, never per block of bytes, so that each version is
// compiled with its scan inlined.
const std::byte* find_stop_sse2(const std::byte* from, const std::byte* end, bool ctrl_z_stops) {
  return find_stop<find_low_byte_sse2>(from, end, ctrl_z_stops);
}

MarkedPass pass_marked_sse2(const std::byte* buffer, const std::byte* line, const std::byte* end,
                            uint8_t mark, bool ctrl_z_stops, std::size_t room) {
  if (end - line <= static_cast<std::ptrdiff_t>(MAP_BYTES)) {
    return pass_marked_mapped<low_bits_sse2>(buffer, line, end, mark, ctrl_z_stops, room);
  }
  return pass_marked<find_low_byte_sse2>(line, end, mark, ctrl_z_stops, room);
}

#ifdef TANDIFEX_HAVE_AVX2
[[gnu::target("avx2"), gnu::flatten]] const std::byte* find_stop_avx2(const std::byte* from,
                                                                      const std::byte* end,
                                                                      bool ctrl_z_stops) {
  return find_stop<find_low_byte_avx2>(from, end, ctrl_z_stops);
}

[[gnu::target("avx2"), gnu::flatten]] MarkedPass pass_marked_avx2(const std::byte* buffer,
                                                                  const std::byte* line,
                                                                  const std::byte* end,
                                                                  uint8_t mark, bool ctrl_z_stops,
                                                                  std::size_t room) {
  if (end - line <= static_cast<std::ptrdiff_t>(MAP_BYTES)) {
    return pass_marked_mapped<low_bits_avx2>(buffer, line, end, mark, ctrl_z_stops, room);
  }
  return pass_marked<find_low_byte_avx2>(line, end, mark, ctrl_z_stops, room);
}
#endif

struct Scanners {
  const std::byte* (*find_stop)(const std::byte*, const std::byte*, bool);
  MarkedPass (*pass_marked)(const std::byte*, const std::byte*, const std::byte*, uint8_t, bool,
                            std::size_t);
};

Scanners choose_scanners() {
#ifdef TANDIFEX_HAVE_AVX2
  // This runs among the static constructors, which may come before the
  // one that fills in what the processor has.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {find_stop_avx2, pass_marked_avx2};
#endif
  return {find_stop_sse2, pass_marked_sse2};
}

const Scanners SCANNERS = choose_scanners();

// A line's storage grows in whole pieces, and never past the string limit.
std::size_t piece_capacity(std::size_t length) {
  const std::size_t pieces = (length + LINE_PIECE_SIZE - 1) / LINE_PIECE_SIZE;
  return std::min(pieces * LINE_PIECE_SIZE, MAX_STRING_LENGTH);
}

}  // namespace

// ---- Lines -------------------------------------------------------------

TextChannel& Channels::check_channel(int number, Operation operation) {
  if (operation != Operation::AtEnd && (number < 1 || number > 255)) {
    frame_.raise_error(error::BAD_FILE_NAME_OR_NUMBER);
  }
  // find_channel's look, here where every line operation can inline it.
  TextChannel* const channel =
      number >= 1 && number <= 255 ? table_[static_cast<std::size_t>(number)].get() : nullptr;
  if (channel == nullptr) frame_.raise_error(error::BAD_FILE_NAME_OR_NUMBER);
  switch (operation) {
    case Operation::ReadLine:
      if (channel->mode != ChannelMode::Input) frame_.raise_error(error::INPUT_PAST_END);
      break;
    case Operation::AtEnd:
      if (channel->mode != ChannelMode::Input) frame_.raise_error(error::BAD_FILE_MODE);
      break;
    case Operation::WriteLine:
      if (channel->mode != ChannelMode::Output) frame_.raise_error(error::BAD_FILE_MODE);
      break;
  }
  return *channel;
}

bool Channels::load_buffer(TextChannel& channel) {
  if (!channel.more_data) return false;
  const DosResult<uint16_t> read =
      platform_.read_handle(channel.handle, channel.buffer, channel.buffer_size);
  if (!read.ok()) raise_transfer_failure(channel.is_character_device, read.fault());
  if (read.value() == 0) {
    channel.more_data = false;
    return false;
  }
  channel.fill = read.value();
  channel.position = 0;
  return true;
}

std::optional<uint8_t> Channels::next_byte(TextChannel& channel) {
  if (channel.device != 0) return channel.named_device->next_byte(*this, channel);
  if (!channel.more_data) return std::nullopt;
  if (channel.position == channel.fill && !load_buffer(channel)) return std::nullopt;
  const auto byte = static_cast<uint8_t>(channel.buffer[channel.position++]);
  if (byte == END_OF_DATA_MARK && !channel.is_character_device) {
    --channel.position;  // the mark stays unread: nothing after it is data
    channel.more_data = false;
    return std::nullopt;
  }
  return byte;
}

void Channels::unread_byte(TextChannel& channel) {
  if (channel.device != 0) {
    channel.named_device->unread_byte(*this, channel);
    return;
  }
  --channel.position;
}

bool Channels::at_end(int number) {
  TextChannel& channel = check_channel(number, Operation::AtEnd);
  if (channel.device != 0) return channel.named_device->at_end(*this, channel);
  if (!channel.more_data) return true;
  if (channel.position < channel.fill &&
      static_cast<uint8_t>(channel.buffer[channel.position]) != END_OF_DATA_MARK) {
    return false;  // the next byte is there, and is data
  }
  if (!next_byte(channel)) return true;
  unread_byte(channel);
  return false;
}

void Channels::start_line() {
  assembling_.clear();
  assembled_length_ = 0;
  dropping_ = false;
}

// Adds bytes of the buffer to the line being built; the channel's position
// is already past them. The limit is on the line's length, dropped bytes
// included; memory is asked for in pieces as the line reaches them. The
// first byte decides whether the line is dropped by the mark; the bytes of
// a dropped line are counted, not copied.
inline void Channels::take_bytes(TextChannel& channel, const std::byte* from, std::size_t count,
                                 int drop_mark) {
  const std::size_t length = assembled_length_ + count;
  if (length > MAX_LINE_LENGTH) [[unlikely]] {
    refuse_long_line(channel, from);
  }
  if (length > assembling_.capacity()) [[unlikely]] {
    make_room(length);
  }
  if (assembled_length_ == 0) dropping_ = static_cast<int>(*from) == drop_mark;
  if (!dropping_) assembling_.append_within_capacity(from, count);
  assembled_length_ = length;
}

void Channels::refuse_long_line(TextChannel& channel, const std::byte* from) {
  // The byte that makes the line too long is taken, and no more.
  const std::size_t room = MAX_LINE_LENGTH - assembled_length_;
  channel.position =
      static_cast<uint16_t>(static_cast<std::size_t>(from - channel.buffer) + room + 1);
  frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
}

void Channels::make_room(std::size_t length) {
  if (!assembling_.reserve(piece_capacity(length))) frame_.raise_error(error::OUT_OF_STRING_SPACE);
}

void Channels::append_byte(uint8_t byte) {
  // A byte from a named device, which hands its bytes out one at a time.
  if (assembled_length_ == MAX_LINE_LENGTH) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  const std::size_t length = assembled_length_ + 1;
  if (length > assembling_.capacity()) make_room(length);
  const std::byte b{byte};
  assembling_.append_within_capacity(&b, 1);
  assembled_length_ = length;
}

void Channels::finish_line(Line& line) {
  line.swap(assembling_);
}

void Channels::read_line(int number, Line& line) {
  TextChannel& channel = check_channel(number, Operation::ReadLine);
  if (channel.device != 0) {
    read_device_line(channel, line);
    return;
  }
  gather_file_line(channel, NO_DROP_MARK, 0);
  finish_line(line);
}

void Channels::read_kept_line(int number, Line& line, const DropRule& rule) {
  TextChannel& channel = check_channel(number, Operation::ReadLine);
  if (channel.device != 0) {
    do {
      read_device_line(channel, line);
    } while (rule.drops(line));
    return;
  }
  gather_file_line(channel, static_cast<int>(rule.mark), rule.min_length);
  finish_line(line);
}

// Gathers lines of a file into assembling_, one after the other, until one
// that neither begins with `drop_mark` nor is shorter than `min_length`.
void Channels::gather_file_line(TextChannel& channel, int drop_mark, std::size_t min_length) {
  const bool ctrl_z_stops = !channel.is_character_device;
  for (;;) {
    if (channel.position < channel.fill &&
        static_cast<int>(channel.buffer[channel.position]) == drop_mark) {
      pass_marked_lines(channel, static_cast<uint8_t>(drop_mark));
    }
    // The first byte is looked at as next_byte would: none, or a Ctrl-Z
    // that ends the data, means there is no line.
    if (!channel.more_data) frame_.raise_error(error::INPUT_PAST_END);
    if (channel.position == channel.fill && !load_buffer(channel)) {
      frame_.raise_error(error::INPUT_PAST_END);
    }
    if (ctrl_z_stops &&
        static_cast<uint8_t>(channel.buffer[channel.position]) == END_OF_DATA_MARK) {
      channel.more_data = false;
      frame_.raise_error(error::INPUT_PAST_END);
    }
    start_line();
    // A marked line here is one pass_marked_lines could not pass over, or
    // the first of a new buffer; either way the byte rules take it.
    if (static_cast<int>(channel.buffer[channel.position]) == drop_mark ||
        !take_whole_line(channel, drop_mark)) {
      take_line_bytes(channel, drop_mark);
    }
    if (!dropping_ && assembled_length_ >= min_length) return;
  }
}

// Takes a line that ends with CR LF in the buffer as it stands and has no
// other stop before its CR, as take_line_bytes would take it, in one step:
// its bytes are one run. Answers false, having taken nothing, for any other
// line, which is then left to the byte rules.
inline bool Channels::take_whole_line(TextChannel& channel, int drop_mark) {
  const std::byte* const buffer = channel.buffer;
  const std::byte* const end = buffer + channel.fill;
  const std::byte* const line = buffer + channel.position;
  const std::byte* const stop = SCANNERS.find_stop(line, end, !channel.is_character_device);
  if (end - stop < 2 || static_cast<uint8_t>(stop[0]) != CR ||
      static_cast<uint8_t>(stop[1]) != LF) {
    return false;
  }
  const auto length = static_cast<std::size_t>(stop - line);
  if (length > MAX_LINE_LENGTH) return false;
  if (length != 0) {
    // As take_bytes: the run is consumed, its CR not yet, when room is asked for.
    channel.position = static_cast<uint16_t>(stop - buffer);
    take_bytes(channel, line, length, drop_mark);
  }
  channel.position = static_cast<uint16_t>(stop + 2 - buffer);
  return true;
}

// Passes over the lines that begin with the mark and end with CR LF in the
// buffer as it stands, as gathering them would, without gathering them.
// Each still gets its room in memory. Anything else, a line too long
// included, is left for the byte rules.
void Channels::pass_marked_lines(TextChannel& channel, uint8_t mark) {
  const std::byte* const buffer = channel.buffer;
  const std::byte* const end = buffer + channel.fill;
  const bool ctrl_z_stops = !channel.is_character_device;
  const std::byte* line = buffer + channel.position;
  for (;;) {
    const MarkedPass pass =
        SCANNERS.pass_marked(buffer, line, end, mark, ctrl_z_stops, assembling_.capacity());
    line = pass.next;
    channel.position = static_cast<uint16_t>(line - buffer);
    if (pass.grown == 0) return;
    // The line counts as read when its room is asked for.
    make_room(pass.grown);
  }
}

// Takes the bytes of one line, up to and with its line end. Runs of
// ordinary bytes are taken whole; only CR, LF, NUL and (on a disk file)
// Ctrl-Z need a decision.
inline void Channels::take_line_bytes(TextChannel& channel, int drop_mark) {
  const bool ctrl_z_stops = !channel.is_character_device;
  for (;;) {
    if (channel.position == channel.fill && !load_buffer(channel)) return;
    const std::byte* const run = channel.buffer + channel.position;
    const std::byte* const stop =
        SCANNERS.find_stop(run, channel.buffer + channel.fill, ctrl_z_stops);
    channel.position = static_cast<uint16_t>(stop - channel.buffer);
    if (stop != run) take_bytes(channel, run, static_cast<std::size_t>(stop - run), drop_mark);
    if (channel.position == channel.fill) continue;

    const auto byte = static_cast<uint8_t>(*stop);
    if (byte == END_OF_DATA_MARK) {
      channel.more_data = false;  // the mark stays unread
      return;
    }
    ++channel.position;
    if (byte == CR) {
      // One LF right after the CR belongs to the line end; a Ctrl-Z there
      // ends the data.
      if (channel.position < channel.fill) {
        const auto next = static_cast<uint8_t>(channel.buffer[channel.position]);
        if (next == LF) {
          ++channel.position;
        } else if (next == END_OF_DATA_MARK && ctrl_z_stops) {
          channel.more_data = false;
        }
      } else if (const std::optional<uint8_t> next = next_byte(channel); next && *next != LF) {
        unread_byte(channel);
      }
      return;
    }
    if (byte == LF) {
      take_bytes(channel, stop, 1, drop_mark);
      if (!take_after_line_feed(channel, drop_mark)) return;
    }
    // A NUL is dropped.
  }
}

// After an LF, further LFs belong to the line, and so does one CR: it does
// not end the line there. Answers false when the data ends first.
bool Channels::take_after_line_feed(TextChannel& channel, int drop_mark) {
  for (;;) {
    if (channel.position == channel.fill && !load_buffer(channel)) return false;
    const std::byte* const at = channel.buffer + channel.position;
    const auto byte = static_cast<uint8_t>(*at);
    if (byte == END_OF_DATA_MARK && !channel.is_character_device) {
      channel.more_data = false;
      return false;
    }
    if (byte != LF && byte != CR && byte != NUL) return true;
    ++channel.position;
    if (byte == NUL) return true;
    take_bytes(channel, at, 1, drop_mark);
    if (byte == CR) return true;
  }
}

void Channels::read_device_line(TextChannel& channel, Line& line) {
  std::optional<uint8_t> byte = next_byte(channel);
  if (!byte) frame_.raise_error(error::INPUT_PAST_END);
  start_line();
  bool after_line_feed = false;
  // On a device the byte after a CR is left for the next read.
  for (; byte; byte = next_byte(channel)) {
    const uint8_t b = *byte;
    if (after_line_feed) {
      if (b == LF) {
        append_byte(b);
        continue;
      }
      after_line_feed = false;
      if (b != NUL) append_byte(b);
      continue;
    }
    if (b == CR) break;
    if (b == NUL) continue;
    append_byte(b);
    if (b == LF) after_line_feed = true;
  }
  finish_line(line);
}

void Channels::put_byte(TextChannel& channel, uint8_t byte) {
  if (channel.device != 0) {
    channel.named_device->put_byte(*this, channel, byte);
  } else {
    if (channel.position == channel.buffer_size) write_out(channel, false);
    channel.buffer[channel.position++] = std::byte{byte};
  }
  if (byte == CR) {
    channel.column = 0;
  } else if (byte >= 0x20) {
    channel.column = static_cast<uint8_t>(channel.column + 1);
  }
}

void Channels::put_bytes(TextChannel& channel, const std::byte* bytes, std::size_t count) {
  if (channel.device != 0) {
    for (std::size_t i = 0; i < count; ++i) put_byte(channel, static_cast<uint8_t>(bytes[i]));
    return;
  }
  // A full buffer goes out only when a further byte arrives for it.
  while (count > 0) {
    if (channel.position == channel.buffer_size) write_out(channel, false);
    const std::size_t take = std::min<std::size_t>(count, channel.buffer_size - channel.position);
    std::memcpy(channel.buffer + channel.position, bytes, take);
    channel.position = static_cast<uint16_t>(channel.position + take);
    bytes += take;
    count -= take;
  }
}

// Both write_lines are this, inlined into each: the stripping pass calls one
// for every line it keeps.
inline void Channels::put_line(int number, const std::byte* bytes, std::size_t count) {
  TextChannel& channel = check_channel(number, Operation::WriteLine);
  if (channel.device == 0 && count + 2 <= std::size_t{channel.buffer_size} - channel.position) {
    // The whole line fits in the buffer as it stands.
    std::byte* const at = channel.buffer + channel.position;
    std::memcpy(at, bytes, count);
    at[count] = std::byte{CR};
    at[count + 1] = std::byte{LF};
    channel.position = static_cast<uint16_t>(channel.position + count + 2);
  } else {
    put_bytes(channel, bytes, count);
    static constexpr std::byte LINE_END[2] = {std::byte{CR}, std::byte{LF}};
    put_bytes(channel, LINE_END, 2);
  }
  channel.column = 0;
}

void Channels::write_line(int number, std::string_view text) {
  put_line(number, reinterpret_cast<const std::byte*>(text.data()), text.size());
}

void Channels::write_line(int number, const Line& line) {
  put_line(number, line.data(), line.size());
}

}  // namespace tandifex
