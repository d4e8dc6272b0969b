#include "io/channels.h"

#include <algorithm>
#include <cstring>

#include "frame/messages.h"
#include "io/file_names.h"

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

bool is_sharing_or_lock(uint16_t extended) {
  return extended == dos_error::SHARING_VIOLATION || extended == dos_error::LOCK_VIOLATION;
}

char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

}  // namespace

TextChannel::~TextChannel() {
  if (buffer != nullptr && memory_owner != nullptr) memory_owner->release(buffer);
}

Channels::Channels(Platform& platform, Frame& frame)
    : platform_(platform), frame_(frame), assembling_(platform) {}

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

void Channels::release_channel(int number) { table_[static_cast<std::size_t>(number)].reset(); }

std::unique_ptr<TextChannel> Channels::take_channel(int number) {
  return std::move(table_[static_cast<std::size_t>(number)]);
}

bool Channels::allocate_buffer(TextChannel& channel) {
  channel.memory_owner = &platform_;
  channel.buffer =
      platform_.allocate(static_cast<std::size_t>(channel.buffer_size) + channel.resolved_name.size() + 1);
  return channel.buffer != nullptr;
}

// ---- Errors ------------------------------------------------------------

void Channels::raise_hardware_error(const DosFault& fault) {
  if (frame_.dos_version().major >= 3 && is_sharing_or_lock(fault.extended)) {
    frame_.raise_error(error::PERMISSION_DENIED);
  }
  switch (fault.code) {
    case critical_error::WRITE_PROTECTED:
      platform_.disk_reset();
      frame_.raise_error(error::PERMISSION_DENIED);
    case critical_error::UNKNOWN_UNIT:
      frame_.raise_error(error::DEVICE_UNAVAILABLE);
    case critical_error::OUT_OF_PAPER:
      frame_.raise_error(error::OUT_OF_PAPER);
    case critical_error::WRITE_FAULT:
      frame_.raise_error(error::DEVICE_FAULT);
    case critical_error::NOT_READY:
      frame_.raise_error(fault.on_character_device ? error::DEVICE_TIMEOUT : error::DISK_NOT_READY);
    case critical_error::UNKNOWN_MEDIA:
      if (!fault.on_character_device) frame_.raise_error(error::DISK_MEDIA_ERROR);
      frame_.raise_error(error::DEVICE_IO_ERROR);
    default:
      frame_.raise_error(error::DEVICE_IO_ERROR);
  }
}

void Channels::raise_access_denied() {
  if (frame_.dos_version().major >= 3 && is_sharing_or_lock(platform_.extended_error())) {
    frame_.raise_error(error::PERMISSION_DENIED);
  }
  frame_.raise_error(error::PATH_FILE_ACCESS_ERROR);
}

void Channels::raise_open_refusal(const DosFault& fault, ChannelMode mode) {
  if (fault.kind == DosFault::Kind::Critical) raise_hardware_error(fault);
  switch (fault.code) {
    case dos_error::PATH_NOT_FOUND:
      frame_.raise_error(error::PATH_NOT_FOUND);
    case dos_error::ACCESS_DENIED:
      raise_access_denied();
    default:
      frame_.raise_error(mode == ChannelMode::Input ? error::FILE_NOT_FOUND : error::TOO_MANY_FILES);
  }
}

void Channels::raise_create_refusal(const DosFault& fault) {
  if (fault.kind == DosFault::Kind::Critical) raise_hardware_error(fault);
  if (fault.code == dos_error::ACCESS_DENIED) {
    if (frame_.dos_version().major < 3 || platform_.extended_error() == dos_error::CANNOT_MAKE) {
      frame_.raise_error(error::TOO_MANY_FILES);
    }
    frame_.raise_error(error::PATH_FILE_ACCESS_ERROR);
  }
  if (fault.code == dos_error::FILE_NOT_FOUND) frame_.raise_error(error::FILE_NOT_FOUND);
  frame_.raise_error(error::TOO_MANY_FILES);
}

void Channels::raise_transfer_failure(bool character_device, const DosFault& fault) {
  if (fault.kind == DosFault::Kind::Critical) raise_hardware_error(fault);
  if (character_device) frame_.raise_error(error::DEVICE_IO_ERROR);
  raise_access_denied();
}

// ---- Opening -----------------------------------------------------------

void Channels::open_channel(std::string_view name, int number, int record_length,
                            ChannelMode mode) {
  if (name.empty()) frame_.raise_error(error::BAD_FILE_NAME_OR_NUMBER);

  const DeviceEntry* device = nullptr;
  if (name.size() >= 5 && name[4] == ':') {
    for (std::size_t i = 0; i < device_count_; ++i) {
      const DeviceEntry& entry = devices_[i];
      if (to_upper(name[0]) == entry.name[0] && to_upper(name[1]) == entry.name[1] &&
          to_upper(name[2]) == entry.name[2] && to_upper(name[3]) == entry.name[3]) {
        device = &entry;
        break;
      }
    }
  }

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
    channel->width = 255;
    device->device->open(*this, *channel, name.substr(5));
    table_[static_cast<std::size_t>(number)] = std::move(channel);
    return;
  }
  channel->resolved_name = std::move(resolved.name);
  open_through_dos(std::move(channel));
}

void Channels::open_through_dos(std::unique_ptr<TextChannel> channel) {
  const ChannelMode mode = channel->mode;
  const std::string& name = channel->resolved_name;
  if (mode == ChannelMode::Output) {
    for (const auto& open : table_) {
      if (open && open->device == 0 && open->resolved_name == name) {
        frame_.raise_error(error::FILE_ALREADY_OPEN);
      }
    }
  }

  const uint8_t access = mode == ChannelMode::Input ? open_access::READ_ONLY : open_access::WRITE_ONLY;
  DosResult<uint16_t> opened = platform_.open_file(name, access);
  if (!opened.ok()) {
    const DosFault fault = opened.fault();
    if (mode != ChannelMode::Output || fault.kind != DosFault::Kind::Refused ||
        fault.code != dos_error::FILE_NOT_FOUND) {
      raise_open_refusal(fault, mode);
    }
    // A missing output file is created, closed, and opened like any other.
    DosResult<uint16_t> created = platform_.create_file(name, 0);
    if (!created.ok()) raise_create_refusal(created.fault());
    const DosStatus closed = platform_.close_handle(created.value());
    if (!closed.ok()) {
      if (closed.fault().kind == DosFault::Kind::Critical) raise_hardware_error(closed.fault());
      frame_.raise_error(error::TOO_MANY_FILES);
    }
    opened = platform_.open_file(name, access);
    if (!opened.ok()) {
      const DosFault again = opened.fault();
      if (again.kind == DosFault::Kind::Critical) raise_hardware_error(again);
      if (again.code == dos_error::ACCESS_DENIED) raise_access_denied();
      frame_.raise_error(again.code == dos_error::FILE_NOT_FOUND ? error::FILE_NOT_FOUND
                                                                 : error::TOO_MANY_FILES);
    }
  }
  const uint16_t handle = opened.value();
  channel->handle = handle;
  // From here on a refusal must give the handle back before it is raised.
  auto give_back = [&](uint16_t number) {
    (void)platform_.close_handle(handle);
    frame_.raise_error(number);
  };

  // Names alone miss links: a source reached through a link to the output
  // would be cut while it is read.
  channel->identity = platform_.file_identity(handle);
  if (mode == ChannelMode::Output && channel->identity) {
    for (const auto& open : table_) {
      if (open && open->identity == channel->identity) give_back(error::FILE_ALREADY_OPEN);
    }
  }

  if (!allocate_buffer(*channel)) give_back(error::OUT_OF_MEMORY);

  const DosResult<uint16_t> information = platform_.device_information(handle);
  if (!information.ok()) give_back(error::DEVICE_IO_ERROR);
  if ((information.value() & device_info::CHARACTER_DEVICE) != 0) {
    channel->is_character_device = true;
    const auto raw = static_cast<uint16_t>((information.value() & 0x00FF) | device_info::RAW_MODE);
    if (!platform_.set_device_information(handle, raw).ok()) give_back(error::DEVICE_IO_ERROR);
    channel->buffer_size = 1;
  }
  if (mode == ChannelMode::Output && !channel->is_character_device) channel->truncate_pending = true;
  const int number = channel->number;
  table_[static_cast<std::size_t>(number)] = std::move(channel);
}

// ---- Writing out and closing ------------------------------------------

void Channels::discard(int number) {
  std::unique_ptr<TextChannel> channel = take_channel(number);
  if (channel && channel->device == 0) (void)platform_.close_handle(channel->handle);
}

void Channels::write_out(TextChannel& channel, bool closing) {
  if (channel.truncate_pending) {
    // The file position is still at the start: this cuts the old contents.
    // Only a cut that happened counts; one that failed is tried again at the
    // next write-out, so that new bytes never land on top of old ones.
    const DosResult<uint16_t> cut = platform_.write_handle(channel.handle, channel.buffer, 0);
    if (!cut.ok()) {
      channel.position = 0;
      const bool character_device = channel.is_character_device;
      if (closing) discard(channel.number);
      raise_transfer_failure(character_device, cut.fault());
    }
    channel.truncate_pending = false;
  }
  const uint16_t count = channel.position;
  channel.position = 0;
  if (count == 0) return;
  const DosResult<uint16_t> written = platform_.write_handle(channel.handle, channel.buffer, count);
  const bool character_device = channel.is_character_device;
  if (!written.ok()) {
    if (closing) discard(channel.number);
    raise_transfer_failure(character_device, written.fault());
  }
  if (written.value() < count) {
    discard(channel.number);
    frame_.raise_error(character_device ? error::DEVICE_IO_ERROR : error::DISK_FULL);
  }
}

void Channels::close_channel(int number) {
  TextChannel* channel = find_channel(number);
  if (channel == nullptr) return;
  if (channel->device != 0) {
    // Out of the table first, so that a failing close still frees the number.
    std::unique_ptr<TextChannel> owned = take_channel(number);
    owned->named_device->close(*this, *owned);
    return;
  }
  // Every buffered output is written out, a character device's last byte too.
  if (channel->mode == ChannelMode::Output) write_out(*channel, true);
  std::unique_ptr<TextChannel> owned = take_channel(number);
  const DosStatus closed = platform_.close_handle(owned->handle);
  if (!closed.ok()) {
    const bool character_device = owned->is_character_device;
    owned.reset();
    raise_transfer_failure(character_device, closed.fault());
  }
}

void Channels::close_all_channels() {
  for (int number = 1; number <= 255; ++number) {
    if (table_[static_cast<std::size_t>(number)]) close_channel(number);
  }
}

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
