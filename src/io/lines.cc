#include <algorithm>
#include <cstring>

#include "frame/messages.h"
#include "io/channels.h"

namespace tandifex {

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t NUL = 0x00;
constexpr uint8_t END_OF_DATA_MARK = 0x1A;

// The bytes that stop a run in read_line: CR, LF and NUL always, Ctrl-Z where
// it ends the data.
constexpr uint8_t STOPS_ALWAYS = 1;
constexpr uint8_t STOPS_ON_DISK = 2;
constexpr std::array<uint8_t, 256> make_stop_table() {
  std::array<uint8_t, 256> table{};
  table[CR] = STOPS_ALWAYS;
  table[LF] = STOPS_ALWAYS;
  table[NUL] = STOPS_ALWAYS;
  table[END_OF_DATA_MARK] = STOPS_ON_DISK;
  return table;
}
constexpr std::array<uint8_t, 256> STOP_TABLE = make_stop_table();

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

std::size_t Channels::line_room() const {
  return MAX_LINE_LENGTH - (assembling_.size() + piece_fill_);
}

void Channels::start_line() {
  assembling_.clear();
  piece_fill_ = 0;
}

void Channels::append_to_piece(const std::byte* from, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, LINE_PIECE_SIZE - piece_fill_);
    std::memcpy(piece_.data() + piece_fill_, from, take);
    piece_fill_ += take;
    from += take;
    count -= take;
    if (piece_fill_ == LINE_PIECE_SIZE) {
      if (!assembling_.append(piece_.data(), LINE_PIECE_SIZE)) {
        frame_.raise_error(error::OUT_OF_STRING_SPACE);
      }
      piece_fill_ = 0;
    }
  }
}

void Channels::append_byte(uint8_t byte) {
  if (line_room() == 0) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  const std::byte b{byte};
  append_to_piece(&b, 1);
}

void Channels::finish_line(Line& line) {
  if (piece_fill_ > 0 && !assembling_.append(piece_.data(), piece_fill_)) {
    frame_.raise_error(error::OUT_OF_STRING_SPACE);
  }
  piece_fill_ = 0;
  line.swap(assembling_);
}

void Channels::read_line(int number, Line& line) {
  TextChannel& channel = check_channel(number, Operation::ReadLine);
  if (channel.device != 0) {
    read_device_line(channel, line);
    return;
  }
  if (!next_byte(channel)) frame_.raise_error(error::INPUT_PAST_END);
  unread_byte(channel);
  start_line();

  // Runs of ordinary bytes are copied whole; only CR, LF, NUL and (on a
  // disk file) Ctrl-Z need a decision.
  const uint8_t stops = channel.is_character_device ? STOPS_ALWAYS : STOPS_ALWAYS | STOPS_ON_DISK;
  bool after_line_feed = false;
  for (;;) {
    if (channel.position == channel.fill && !load_buffer(channel)) break;
    const std::byte* buffer = channel.buffer;
    std::size_t position = channel.position;

    if (after_line_feed) {
      const auto byte = static_cast<uint8_t>(buffer[position]);
      if (byte == END_OF_DATA_MARK && !channel.is_character_device) {
        channel.more_data = false;
        break;
      }
      channel.position = static_cast<uint16_t>(position + 1);
      if (byte == LF) {
        append_byte(byte);
        continue;
      }
      // After an LF a CR is data, and a NUL is dropped.
      after_line_feed = false;
      if (byte != NUL) append_byte(byte);
      continue;
    }

    const std::size_t fill = channel.fill;
    const std::size_t start = position;
    while (position < fill && (STOP_TABLE[static_cast<uint8_t>(buffer[position])] & stops) == 0) {
      ++position;
    }
    if (position > start) {
      const std::size_t room = line_room();
      if (position - start > room) {
        // The byte that makes the line too long is taken, and no more.
        channel.position = static_cast<uint16_t>(start + room + 1);
        frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
      }
      append_to_piece(buffer + start, position - start);
    }
    channel.position = static_cast<uint16_t>(position);
    if (position == fill) continue;

    const auto byte = static_cast<uint8_t>(buffer[position]);
    if (byte == CR) {
      channel.position = static_cast<uint16_t>(position + 1);
      // One LF right after the CR belongs to the line end.
      const std::optional<uint8_t> next = next_byte(channel);
      if (next && *next != LF) unread_byte(channel);
      break;
    }
    channel.position = static_cast<uint16_t>(position + 1);
    if (byte == LF) {
      append_byte(byte);
      after_line_feed = true;
    } else if (byte == END_OF_DATA_MARK) {
      channel.position = static_cast<uint16_t>(position);
      channel.more_data = false;
      break;
    }
    // A NUL is dropped.
  }
  finish_line(line);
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
