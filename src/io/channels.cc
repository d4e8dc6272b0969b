#include "io/channels.h"

#include <algorithm>
#include <cstring>

#include "frame/messages.h"
#include "io/file_names.h"
#include "platform/ascii.h"

namespace tandifex {

TextChannel::~TextChannel() {
  if (buffer != nullptr && memory_owner != nullptr) memory_owner->release(buffer);
}

Channels::Channels(Platform& platform, Frame& frame)
    : platform_(platform),
      frame_(frame),
      device_context_(platform, frame, table_),
      reader_(platform, *this) {}

Channels::~Channels() = default;

void Channels::register_device(std::string_view name, int8_t code, NamedDevice& device) {
  DeviceEntry& entry = devices_.at(device_count_++);
  std::copy_n(name.begin(), std::min<std::size_t>(4, name.size()), entry.name.begin());
  entry.code = code;
  entry.device = &device;
}

TextChannel* Channels::find_channel(int number) {
  if (number < 1 || number > 255) return nullptr;
  return table_[static_cast<std::size_t>(number)].get();
}

std::unique_ptr<TextChannel> Channels::take_channel(int number) {
  return table_.take(static_cast<std::size_t>(number));
}

bool DeviceContext::device_is_open(int8_t code) const {
  for (const auto& open : table_) {
    if (open && open->device == code) return true;
  }
  return false;
}

bool Channels::allocate_buffer(TextChannel& channel) {
  channel.buffer = platform_.allocate(channel.buffer_size);
  return channel.buffer != nullptr;
}

// ---- Errors ------------------------------------------------------------

void DeviceContext::raise_answer(const DosAnswer& answer) const {
  raise_dos_answer(platform_, frame_, answer);
}

// ---- Opening -----------------------------------------------------------

// The device that a name of the form "KYBD:" selects, a to z in either case.
const Channels::DeviceEntry* Channels::find_device(std::string_view name) const {
  if (name.size() < 5 || name[4] != ':') return nullptr;
  for (std::size_t i = 0; i < device_count_; ++i) {
    const DeviceEntry& entry = devices_[i];
    if (ascii_upper(name[0]) == entry.name[0] && ascii_upper(name[1]) == entry.name[1] &&
        ascii_upper(name[2]) == entry.name[2] && ascii_upper(name[3]) == entry.name[3]) {
      return &entry;
    }
  }
  return nullptr;
}

void Channels::open_channel(std::string_view name, int number, int record_length,
                            ChannelMode mode) {
  if (name.empty()) frame_.raise_error(error::BAD_FILE_NAME_OR_NUMBER);

  const DeviceEntry* const device = find_device(name);

  ResolvedName resolved;
  if (device == nullptr) {
    resolved = resolve_file_name(platform_, frame_, name);
    if (resolved.wildcard) frame_.raise_error(error::BAD_FILE_NAME);
  }
  if (number < 1 || number > 255) frame_.raise_error(error::BAD_FILE_NAME_OR_NUMBER);
  if (find_channel(number) != nullptr) frame_.raise_error(error::FILE_ALREADY_OPEN);
  if (record_length == 0 || record_length < -1) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);

  auto channel = std::make_unique<TextChannel>();
  channel->number = static_cast<uint8_t>(number);
  channel->mode = mode;
  channel->memory_owner = &platform_;
  if (record_length > 0) channel->buffer_size = static_cast<uint16_t>(record_length);

  if (device != nullptr) {
    channel->device = device->code;
    channel->named_device = device->device;
    device->device->open(device_context_, *channel, name.substr(5));
    table_.put(static_cast<std::size_t>(number), std::move(channel));
    return;
  }
  channel->resolved_name = std::move(resolved.name);
  open_through_dos(std::move(channel));
}

// The opening of a file, or of a DOS device under its file name, in its
// steps. The first two refuse with nothing to give back; from the handle on,
// every refusal closes it first.
void Channels::open_through_dos(std::unique_ptr<TextChannel> channel) {
  const ChannelMode mode = channel->mode;
  if (mode == ChannelMode::Output) refuse_second_output_name(channel->resolved_name);
  const uint16_t handle = open_or_create(channel->resolved_name, mode);
  channel->handle = handle;
  refuse_second_output_identity(*channel);
  if (!allocate_buffer(*channel)) give_back_and_raise(handle, error::OUT_OF_MEMORY);
  set_up_character_device(*channel);
  if (mode == ChannelMode::Output && !channel->is_character_device) channel->truncate_pending = true;
  const int number = channel->number;
  table_.put(static_cast<std::size_t>(number), std::move(channel));
}

// A file open under the output's name, for reading or for output, makes a
// second output on it a clash.
void Channels::refuse_second_output_name(const std::string& name) const {
  for (const auto& open : table_) {
    if (open && open->device == 0 && open->resolved_name == name) {
      frame_.raise_error(error::FILE_ALREADY_OPEN);
    }
  }
}

// Opens the file for reading or writing, and answers its handle. A missing
// output file is created, closed, and opened like any other.
uint16_t Channels::open_or_create(const std::string& name, ChannelMode mode) {
  const uint8_t access = mode == ChannelMode::Input ? open_access::READ_ONLY : open_access::WRITE_ONLY;
  const DosResult<uint16_t> opened = platform_.open_file(name, access);
  if (opened.ok()) return opened.value();
  const DosFault fault = opened.fault();
  if (mode != ChannelMode::Output || fault.kind != DosFault::Kind::Refused ||
      fault.code != dos_error::FILE_NOT_FOUND) {
    raise(DosAnswer::of(
        mode == ChannelMode::Input ? AnsweredCall::OpenInput : AnsweredCall::OpenOutput, fault));
  }
  const DosResult<uint16_t> created = platform_.create_file(name, 0);
  if (!created.ok()) raise(DosAnswer::of(AnsweredCall::Create, created.fault()));
  const DosStatus closed = platform_.close_handle(created.value());
  if (!closed.ok()) raise(DosAnswer::of(AnsweredCall::CloseCreated, closed.fault()));
  const DosResult<uint16_t> reopened = platform_.open_file(name, access);
  if (!reopened.ok()) raise(DosAnswer::of(AnsweredCall::Reopen, reopened.fault()));
  return reopened.value();
}

// Names alone miss links: a source reached through a link to the output
// would be cut while it is read.
void Channels::refuse_second_output_identity(TextChannel& channel) {
  channel.identity = platform_.file_identity(channel.handle);
  if (channel.mode != ChannelMode::Output || !channel.identity) return;
  for (const auto& open : table_) {
    if (open && open->identity == channel.identity) {
      give_back_and_raise(channel.handle, error::FILE_ALREADY_OPEN);
    }
  }
}

// A character device is read and written one byte at a time, in raw mode.
void Channels::set_up_character_device(TextChannel& channel) {
  const DosResult<uint16_t> information = platform_.device_information(channel.handle);
  if (!information.ok()) give_back_and_raise(channel.handle, error::DEVICE_IO_ERROR);
  if ((information.value() & device_info::CHARACTER_DEVICE) == 0) return;
  channel.is_character_device = true;
  const auto raw = static_cast<uint16_t>((information.value() & 0x00FF) | device_info::RAW_MODE);
  if (!platform_.set_device_information(channel.handle, raw).ok()) {
    give_back_and_raise(channel.handle, error::DEVICE_IO_ERROR);
  }
  channel.buffer_size = 1;
}

void Channels::give_back_and_raise(uint16_t handle, uint16_t number) {
  (void)platform_.close_handle(handle);
  frame_.raise_error(number);
}

// ---- Writing out and closing ------------------------------------------

void Channels::discard(int number) {
  std::unique_ptr<TextChannel> channel = take_channel(number);
  if (channel && channel->device == 0) (void)platform_.close_handle(channel->handle);
}

void Channels::write_out(TextChannel& channel, bool closing) {
  const uint16_t count = channel.position;
  channel.position = 0;
  write_bytes_out(channel, channel.buffer, count, closing);
}

void Channels::write_bytes_out(TextChannel& channel, const std::byte* bytes, uint16_t count,
                               bool closing) {
  if (channel.truncate_pending) {
    // The file position is still at the start: this cuts the old contents.
    // Only a cut that happened counts; one that failed is tried again at the
    // next write-out, so that new bytes never land on top of old ones.
    const DosResult<uint16_t> cut = platform_.write_handle(channel.handle, channel.buffer, 0);
    if (!cut.ok()) {
      const int number = channel.number;
      raise_dos_answer(platform_, frame_,
                       DosAnswer::of(closing ? AnsweredCall::Closing : AnsweredCall::Transfer,
                                     cut.fault(), channel.is_character_device),
                       [this, number] { discard(number); });
    }
    channel.truncate_pending = false;
  }
  if (count == 0) return;
  const DosResult<uint16_t> written = platform_.write_handle(channel.handle, bytes, count);
  const bool character_device = channel.is_character_device;
  const int number = channel.number;
  if (!written.ok()) {
    raise_dos_answer(platform_, frame_,
                     DosAnswer::of(closing ? AnsweredCall::Closing : AnsweredCall::Transfer,
                                   written.fault(), character_device),
                     [this, number] { discard(number); });
  }
  if (written.value() < count) {
    raise_dos_answer(platform_, frame_,
                     DosAnswer::short_count(AnsweredCall::ShortWriteOut, character_device),
                     [this, number] { discard(number); });
  }
}

void Channels::close_channel(int number) {
  TextChannel* channel = find_channel(number);
  if (channel == nullptr) return;
  if (channel->device != 0) {
    // Out of the table first, so that a failing close still frees the number.
    std::unique_ptr<TextChannel> owned = take_channel(number);
    owned->named_device->close(device_context_, *owned);
    return;
  }
  // Every buffered output is written out, a character device's last byte too.
  if (channel->mode == ChannelMode::Output) write_out(*channel, true);
  std::unique_ptr<TextChannel> owned = take_channel(number);
  const DosStatus closed = platform_.close_handle(owned->handle);
  if (!closed.ok()) {
    // The handle is gone whatever DOS answered: the record goes first.
    raise_dos_answer(
        platform_, frame_,
        DosAnswer::of(AnsweredCall::Closing, closed.fault(), owned->is_character_device),
        [&owned] { owned.reset(); });
  }
}

void Channels::close_all_channels() {
  for (std::size_t number = 1; number < table_.top(); ++number) {
    if (table_[number]) close_channel(static_cast<int>(number));
  }
}

}  // namespace tandifex
