#include <algorithm>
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

// The first byte from `from` on that read_line must decide about: CR, LF or
// NUL, and Ctrl-Z where it ends the data; `end` when there is none. Text has
// few of them (a CR LF per line), so the scan takes sixteen bytes at a time
// where the processor can.
const std::byte* find_stop(const std::byte* from, const std::byte* end, bool ctrl_z_stops) {
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
  const __m128i nul = _mm_setzero_si128();
  // Where Ctrl-Z is data, CR stands in its place.
  const __m128i mark = _mm_set1_epi8(static_cast<char>(ctrl_z_stops ? END_OF_DATA_MARK : CR));
  while (end - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, nul), _mm_cmpeq_epi8(bytes, mark)));
    const int found = _mm_movemask_epi8(hits);
    if (found != 0) return from + __builtin_ctz(static_cast<unsigned>(found));
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    const auto byte = static_cast<uint8_t>(*from);
    if (byte == CR || byte == LF || byte == NUL || (byte == END_OF_DATA_MARK && ctrl_z_stops)) {
      break;
    }
  }
  return from;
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
  if (!next_byte(channel)) return true;
  unread_byte(channel);
  return false;
}

void Channels::start_line() {
  assembling_.clear();
  assembled_length_ = 0;
  dropping_ = false;
}

// Adds bytes of the buffer to the line being built, which already counts
// them as consumed. The limit is on the line's length, dropped bytes
// included; memory is asked for in pieces as the line reaches them.
void Channels::take_bytes(TextChannel& channel, const std::byte* from, std::size_t count,
                          int drop_mark) {
  const std::size_t room = MAX_LINE_LENGTH - assembled_length_;
  if (count > room) {
    // The byte that makes the line too long is taken, and no more.
    channel.position = static_cast<uint16_t>(from - channel.buffer + static_cast<long>(room) + 1);
    frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  }
  const std::size_t length = assembled_length_ + count;
  if (length > assembling_.capacity() && !assembling_.reserve(piece_capacity(length))) {
    frame_.raise_error(error::OUT_OF_STRING_SPACE);
  }
  if (assembled_length_ == 0 && static_cast<int>(*from) == drop_mark) {
    // The first byte decides: the line is dropped, and only its mark is kept.
    dropping_ = true;
    assembling_.append_within_capacity(from, 1);
  } else if (!dropping_) {
    assembling_.append_within_capacity(from, count);
  }
  assembled_length_ = length;
}

void Channels::append_byte(uint8_t byte) {
  // A byte from a named device, which hands its bytes out one at a time.
  if (assembled_length_ == MAX_LINE_LENGTH) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  const std::byte b{byte};
  const std::size_t length = assembled_length_ + 1;
  if (length > assembling_.capacity() && !assembling_.reserve(piece_capacity(length))) {
    frame_.raise_error(error::OUT_OF_STRING_SPACE);
  }
  assembling_.append_within_capacity(&b, 1);
  assembled_length_ = length;
}

void Channels::finish_line(Line& line) { line.swap(assembling_); }

void Channels::read_line(int number, Line& line) {
  TextChannel& channel = check_channel(number, Operation::ReadLine);
  if (channel.device != 0) {
    read_device_line(channel, line);
    return;
  }
  read_file_line(channel, line, NO_DROP_MARK);
}

void Channels::read_line(int number, Line& line, std::byte drop_mark) {
  TextChannel& channel = check_channel(number, Operation::ReadLine);
  if (channel.device != 0) {
    read_device_line(channel, line);
    return;
  }
  read_file_line(channel, line, static_cast<int>(drop_mark));
}

void Channels::read_file_line(TextChannel& channel, Line& line, int drop_mark) {
  // The first byte is looked at as next_byte would: none, or a Ctrl-Z that
  // ends the data, means there is no line.
  if (!channel.more_data) frame_.raise_error(error::INPUT_PAST_END);
  if (channel.position == channel.fill && !load_buffer(channel)) {
    frame_.raise_error(error::INPUT_PAST_END);
  }
  const bool ctrl_z_stops = !channel.is_character_device;
  if (ctrl_z_stops && static_cast<uint8_t>(channel.buffer[channel.position]) == END_OF_DATA_MARK) {
    channel.more_data = false;
    frame_.raise_error(error::INPUT_PAST_END);
  }
  start_line();

  // Runs of ordinary bytes are taken whole; only CR, LF, NUL and (on a disk
  // file) Ctrl-Z need a decision.
  for (;;) {
    if (channel.position == channel.fill && !load_buffer(channel)) break;
    const std::byte* const run = channel.buffer + channel.position;
    const std::byte* const end = channel.buffer + channel.fill;
    const std::byte* const stop = find_stop(run, end, ctrl_z_stops);
    channel.position = static_cast<uint16_t>(stop - channel.buffer);
    if (stop != run) take_bytes(channel, run, static_cast<std::size_t>(stop - run), drop_mark);
    if (stop == end) continue;

    const auto byte = static_cast<uint8_t>(*stop);
    if (byte == END_OF_DATA_MARK) {
      channel.more_data = false;  // the mark stays unread
      break;
    }
    ++channel.position;
    if (byte == CR) {
      // One LF right after the CR belongs to the line end.
      const std::optional<uint8_t> next = next_byte(channel);
      if (next && *next != LF) unread_byte(channel);
      break;
    }
    if (byte == LF) {
      take_bytes(channel, stop, 1, drop_mark);
      if (!take_after_line_feed(channel, drop_mark)) break;
    }
    // A NUL is dropped.
  }
  finish_line(line);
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
  put_bytes(channel, reinterpret_cast<const std::byte*>(text.data()), text.size());
  static constexpr std::byte LINE_END[2] = {std::byte{CR}, std::byte{LF}};
  put_bytes(channel, LINE_END, 2);
  channel.column = 0;
}

void Channels::write_line(int number, const Line& line) { write_line(number, line.view()); }

}  // namespace tandifex
