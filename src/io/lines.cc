// The line operations of Channels: the channel checks, the buffer loads for
// the text reader, and the writing of lines in DOS text.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "frame/messages.h"
#include "io/channels.h"
#include "io/dos_answers.h"
#include "io/dos_text.h"

namespace tandifex {

namespace {

// A named device's bytes for the text reader.
class DeviceBytes final : public ByteSource {
 public:
  DeviceBytes(const DeviceContext& context, TextChannel& channel)
      : context_(context), channel_(channel) {}
  std::optional<uint8_t> next_byte() override {
    return channel_.named_device->next_byte(context_, channel_);
  }

 private:
  const DeviceContext& context_;
  TextChannel& channel_;
};

}  // namespace

// ---- Reading -----------------------------------------------------------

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

// The reader hands back only the buffers of channels (TextChannel is a
// TextBuffer), so the handle is the channel's.
bool Channels::refill(TextBuffer& text, std::byte* into) {
  TextChannel& channel = static_cast<TextChannel&>(text);
  const DosResult<uint16_t> read = platform_.read_handle(channel.handle, into, channel.buffer_size);
  if (!read.ok()) refuse_read(channel, read.fault());
  if (read.value() == 0) {
    channel.more_data = false;
    return false;
  }
  channel.fill = read.value();
  channel.position = 0;
  return true;
}

void Channels::refuse_read(const TextChannel& channel, DosFault fault) {
  raise_dos_answer(platform_, frame_,
                   DosAnswer::of(AnsweredCall::Transfer, fault, channel.is_character_device));
}

bool Channels::at_end(int number) {
  TextChannel& channel = check_channel(number, Operation::AtEnd);
  if (channel.device != 0) {
    return channel.named_device->at_end(device_context_, channel);
  }
  return reader_.at_end(channel);
}

void Channels::read_line(int number, Line& line) { read_kept_line(number, line, KEEP_EVERY_LINE); }

void Channels::read_kept_line(int number, Line& line, const DropRule& rule) {
  TextChannel& channel = check_channel(number, Operation::ReadLine);
  if (channel.device != 0) {
    DeviceBytes bytes(device_context_, channel);
    reader_.read_line(bytes, line, rule);
    return;
  }
  reader_.read_line(channel, line, rule);
}

// ---- Writing -----------------------------------------------------------

void Channels::put_byte(TextChannel& channel, uint8_t byte) {
  if (channel.device != 0) {
    channel.named_device->put_byte(device_context_, channel, byte);
  } else {
    if (channel.position == channel.buffer_size) write_out(channel, false);
    channel.buffer[channel.position++] = std::byte{byte};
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
    if (channel.position == 0 && count > channel.buffer_size) {
      // A whole buffer's worth with a further byte behind it would go out
      // as soon as it was copied in: it goes out from where it stands, the
      // same write of the same bytes.
      write_bytes_out(channel, bytes, channel.buffer_size, false);
      bytes += channel.buffer_size;
      count -= channel.buffer_size;
      continue;
    }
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
  put_line_bytes(check_channel(number, Operation::WriteLine), bytes, count);
}

inline void Channels::put_line_bytes(TextChannel& channel, const std::byte* bytes,
                                     std::size_t count) {
  if (channel.device == 0 && channel.position == channel.buffer_size &&
      count + 2 <= channel.buffer_size) {
    // A full buffer, and a line that fits in the next: the buffer goes out
    // as put_bytes would send it, for the line's first byte.
    write_out(channel, false);
  }
  if (channel.device == 0 && count + 2 <= std::size_t{channel.buffer_size} - channel.position) {
    // The whole line fits in the buffer as it stands.
    std::byte* const at = channel.buffer + channel.position;
    // An empty line may have no storage at all.
    if (count != 0) std::memcpy(at, bytes, count);
    at[count] = std::byte{CR};
    at[count + 1] = std::byte{LF};
    channel.position = static_cast<uint16_t>(channel.position + count + 2);
  } else {
    put_bytes(channel, bytes, count);
    // The line end, most often in the buffer the line's last bytes went to.
    if (channel.device == 0 && std::size_t{channel.buffer_size} - channel.position >= 2) {
      channel.buffer[channel.position] = std::byte{CR};
      channel.buffer[channel.position + 1] = std::byte{LF};
      channel.position = static_cast<uint16_t>(channel.position + 2);
      return;
    }
    static constexpr std::byte LINE_END[2] = {std::byte{CR}, std::byte{LF}};
    put_bytes(channel, LINE_END, 2);
  }
}

void Channels::write_line(int number, std::string_view text) {
  put_line(number, reinterpret_cast<const std::byte*>(text.data()), text.size());
}

void Channels::write_line(int number, const Line& line) {
  put_line(number, line.data(), line.size());
}

// ---- Copying -----------------------------------------------------------

void Channels::copy_kept_lines(int from, int to, Line& line, const DropRule& rule,
                               const CopySteps& steps) {
  // The source, checked as read_kept_line checks it at the first read; and
  // the output when it is a file open for output, checked as write_line
  // checks it, into whose buffer the kept lines whole in the source's
  // buffer go straight from there. Neither changes while the lines are
  // copied: a failure ends the copy.
  TextChannel* source = nullptr;
  TextChannel* file_output = nullptr;
  // False while a byte of data is known to wait in the source's buffer,
  // where at_end would answer no having done nothing.
  bool ask_at_end = true;
  for (;;) {
    if (ask_at_end) {
      frame_.enter_step(steps.at_end);
      if (at_end(from)) return;
    }
    frame_.enter_step(steps.read_line);
    if (source == nullptr) {
      source = &check_channel(from, Operation::ReadLine);
      TextChannel* const output =
          to >= 1 && to <= 255 ? table_[static_cast<std::size_t>(to)].get() : nullptr;
      if (output != nullptr && output->mode == ChannelMode::Output && output->device == 0 &&
          source->device == 0) {
        file_output = output;
      }
    }
    if (file_output != nullptr) {
      // Look, judge, copy; the line across the buffer's end refills it.
      if (reader_.copy_kept_lines(*source, *file_output, line, rule) ==
          decltype(reader_)::Copied::LineToWrite) {
        frame_.enter_step(steps.write_line);
        put_line_bytes(*file_output, line.data(), line.size());
      }
    } else {
      read_kept_line(from, line, rule);
      frame_.enter_step(steps.write_line);
      put_line(to, line.data(), line.size());
    }
    ask_at_end = source->device != 0 || !reader_.data_waits(*source);
  }
}

}  // namespace tandifex
