#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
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
[[gnu::always_inline]] inline const std::byte* find_low_byte(const std::byte* from,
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

// The first byte from `from` on, before `end`, that stops a run; `end` when
// there is none.
[[gnu::always_inline]] inline const std::byte* find_stop(const std::byte* from,
                                                         const std::byte* end, bool ctrl_z_stops) {
  for (;; ++from) {
    from = find_low_byte(from, end);
    if (from == end || stops_run(*from, ctrl_z_stops)) return from;
  }
}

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
  TextChannel* channel = find_channel(number);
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
    take_line_bytes(channel, drop_mark);
    if (!dropping_ && assembled_length_ >= min_length) return;
  }
}

// Passes over the lines that begin with the mark and end with CR LF in the
// buffer as it stands, as gathering them would, without gathering them:
// what such a line holds between its mark and its CR is ordinary bytes, all
// of which count. Each still gets its room in memory. Anything else, a line
// too long included, is left for the byte rules.
void Channels::pass_marked_lines(TextChannel& channel, uint8_t mark) {
  const std::byte* const buffer = channel.buffer;
  const std::byte* const end = buffer + channel.fill;
  const bool ctrl_z_stops = !channel.is_character_device;
  const std::byte* line = buffer + channel.position;
  while (line < end && static_cast<uint8_t>(*line) == mark) {
    // The line's first stop after the mark must be a CR, with an LF next.
    const std::byte* const stop = find_stop(line + 1, end, ctrl_z_stops);
    if (end - stop < 2 || static_cast<uint8_t>(stop[0]) != CR ||
        static_cast<uint8_t>(stop[1]) != LF) {
      break;
    }
    const auto length = static_cast<std::size_t>(stop - line);
    if (length > MAX_LINE_LENGTH) break;
    line = stop + 2;
    if (length > assembling_.capacity()) [[unlikely]] {
      channel.position = static_cast<uint16_t>(line - buffer);
      make_room(length);
    }
  }
  channel.position = static_cast<uint16_t>(line - buffer);
}

// Takes the bytes of one line, up to and with its line end. Runs of
// ordinary bytes are taken whole; only CR, LF, NUL and (on a disk file)
// Ctrl-Z need a decision.
inline void Channels::take_line_bytes(TextChannel& channel, int drop_mark) {
  const bool ctrl_z_stops = !channel.is_character_device;
  for (;;) {
    if (channel.position == channel.fill && !load_buffer(channel)) return;
    const std::byte* const run = channel.buffer + channel.position;
    const std::byte* const stop = find_stop(run, channel.buffer + channel.fill, ctrl_z_stops);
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

void Channels::write_line(int number, std::string_view text) {
  TextChannel& channel = check_channel(number, Operation::WriteLine);
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  if (channel.device == 0 &&
      text.size() + 2 <= std::size_t{channel.buffer_size} - channel.position) {
    // The whole line fits in the buffer as it stands.
    std::byte* const at = channel.buffer + channel.position;
    std::memcpy(at, bytes, text.size());
    at[text.size()] = std::byte{CR};
    at[text.size() + 1] = std::byte{LF};
    channel.position = static_cast<uint16_t>(channel.position + text.size() + 2);
  } else {
    put_bytes(channel, bytes, text.size());
    static constexpr std::byte LINE_END[2] = {std::byte{CR}, std::byte{LF}};
    put_bytes(channel, LINE_END, 2);
  }
  channel.column = 0;
}

void Channels::write_line(int number, const Line& line) {
  write_line(number, line.view());
}

}  // namespace tandifex
