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
  // Where the lines whole in the buffer last ran out at one that is not:
  // neither fast path is tried there again (the buffer loaded anew, a line
  // that begins there is only read the slower way).
  const std::byte* not_whole = nullptr;
  // Whether the next at_end needs asking: with a byte of data waiting in a
  // file's buffer its answer is no, and asking changes nothing.
  bool test_end = true;
  // The source, checked as read_kept_line checks it at the first read; and
  // the output when it is a file open for output, checked as write_line
  // checks it, whose buffer the lines whole in the source's buffer can go
  // to straight (one write_line would refuse is left to write_line).
  // Neither changes while the lines are copied: a failure ends the copy.
  TextChannel* source_channel = nullptr;
  TextChannel* output = nullptr;
  for (;;) {
    if (test_end) {
      frame_.enter_step(steps.at_end);
      if (at_end(from)) return;
    }
    frame_.enter_step(steps.read_line);
    if (source_channel == nullptr) {
      source_channel = &check_channel(from, Operation::ReadLine);
      TextChannel* const to_channel =
          to >= 1 && to <= 255 ? table_[static_cast<std::size_t>(to)].get() : nullptr;
      if (to_channel != nullptr && to_channel->mode == ChannelMode::Output &&
          to_channel->device == 0 && source_channel->device == 0) {
        output = to_channel;
      }
    }
    TextChannel& source = *source_channel;
    std::optional<std::span<const std::byte>> in_place;
    if (source.device == 0) {
      // The lines whole in the buffer go to the output's buffer while they
      // fit there: write_line would only have copied them in.
      if (output != nullptr && source.buffer + source.position != not_whole) {
        const auto read =
            reader_.read_whole_lines(source, line, rule, output->buffer + output->position,
                                     std::size_t{output->buffer_size} - output->position);
        output->position = static_cast<uint16_t>(output->position + read.written);
        if (!read.whole_next) not_whole = source.buffer + source.position;
        // A kept line read last is a whole read, and its write done. The
        // next read begins at once where data waits (at_end would say no)
        // and the line there is not whole: there is nothing to try again.
        if (read.last_kept) {
          test_end = !reader_.data_waits(source);
          if (test_end || read.whole_next) continue;
          frame_.enter_step(steps.read_line);
        }
      }
      if (source.buffer + source.position != not_whole) {
        in_place = reader_.read_line_in_place(source, line, rule);
      } else if (output != nullptr && reader_.runs_on_plain(source, rule) &&
                 std::size_t{source.fill} - source.position <=
                     std::size_t{output->buffer_size} - output->position) {
        // The line that runs on into the next load: its bytes here go
        // straight to where write_line would put them, and count as put
        // only once it is read and kept.
        const auto carried =
            reader_.read_line_carried(source, line, rule, output->buffer + output->position);
        using CarriedRead = decltype(reader_)::CarriedRead;
        if (carried.read == CarriedRead::Dropped) {
          // The same read goes on, with no at_end before the next line.
          test_end = false;
          continue;
        }
        if (carried.read == CarriedRead::Kept) {
          // Its first bytes are in the output already; the rest follow.
          output->position = static_cast<uint16_t>(output->position + carried.head);
          in_place = carried.rest;
        } else {
          in_place = std::span<const std::byte>(line.data(), line.size());
        }
      } else if (reader_.runs_on_marked(source, rule)) {
        // A marked line that runs on into the next load: it, and the marked
        // lines after it, are passed over across the load as read_line
        // passes them, and the same read goes on, with no at_end, from the
        // first line they leave; most often lines whole in the buffer.
        reader_.pass_marked_across(source, line, rule);
        not_whole = nullptr;
        test_end = false;
        continue;
      } else {
        // read_kept_line, told what the scan found.
        reader_.read_line(source, line, rule, true);
        in_place = std::span<const std::byte>(line.data(), line.size());
      }
    }
    if (!in_place) {
      read_kept_line(from, line, rule);
      in_place = std::span<const std::byte>(line.data(), line.size());
    }
    frame_.enter_step(steps.write_line);
    if (output != nullptr) {
      put_line_bytes(*output, in_place->data(), in_place->size());
    } else {
      put_line(to, in_place->data(), in_place->size());
    }
    test_end = source.device != 0 || !reader_.data_waits(source);
  }
}

}  // namespace tandifex
