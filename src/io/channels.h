// Numbered channels on files and devices, and the DOS text-line rules for
// reading and writing them.
//
// Every operation names its channel by number and checks it before any byte
// moves; no channel stays chosen between operations. Every refusal, from the
// checks here or from DOS, is raised through Frame::raise_error and does not
// return.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "io/line.h"
#include "platform/platform.h"

namespace tandifex {

enum class ChannelMode : uint8_t { Input = 1, Output = 2 };

inline constexpr uint16_t DEFAULT_BUFFER_SIZE = 512;
// read_line asks for a line's memory in pieces of this many bytes.
inline constexpr std::size_t LINE_PIECE_SIZE = 255;
// The longest line read_line returns; one byte more is refused.
inline constexpr std::size_t MAX_LINE_LENGTH = MAX_STRING_LENGTH - 1;

class NamedDevice;

// Which lines read_kept_line passes over: those whose first byte is `mark`,
// and those shorter than `min_length`.
struct DropRule {
  std::byte mark;
  std::size_t min_length;
  bool drops(const Line& line) const {
    return (!line.empty() && line.front() == mark) || line.size() < min_length;
  }
};

struct TextChannel {
  uint8_t number = 0;
  ChannelMode mode = ChannelMode::Input;
  uint16_t handle = 0;
  int8_t device = 0;  // 0: through the DOS file system; -1 to -9: a named device
  uint8_t width = 255;
  bool is_character_device = false;
  bool more_data = true;
  bool bin_mode = false;
  bool truncate_pending = false;
  uint16_t buffer_size = DEFAULT_BUFFER_SIZE;
  uint16_t fill = 0;
  uint16_t position = 0;
  uint8_t column = 0;
  std::byte* buffer = nullptr;  // buffer_size bytes of the program's memory
  std::string resolved_name;
  // Whose memory the buffer is.
  Platform* memory_owner = nullptr;

  // The host's identity of the file, where it has one: two names of one file
  // (a hard or symbolic link) must not be open for reading and for output.
  std::optional<FileIdentity> identity;
  // The named device's operations, for device != 0.
  NamedDevice* named_device = nullptr;
  // State a named device keeps for the channel.
  std::unique_ptr<struct DeviceChannelState> device_state;

  ~TextChannel();
};

// What a named device keeps per open channel; each device derives its own.
struct DeviceChannelState {
  virtual ~DeviceChannelState() = default;
};

class Channels;

// A device that a name of the form "KYBD:" selects instead of a file.
class NamedDevice {
 public:
  virtual ~NamedDevice() = default;
  // Opens the device on `channel`, whose number, mode and device code are
  // set, or raises. May set the channel's buffer and device_state.
  virtual void open(Channels& channels, TextChannel& channel, std::string_view settings) = 0;
  // The device's own closing; the record is released afterwards.
  virtual void close(Channels& channels, TextChannel& channel) = 0;
  // In place of at_end's look at the next byte.
  virtual bool at_end(Channels& channels, TextChannel& channel) = 0;
  // In place of next_byte and unread_byte.
  virtual std::optional<uint8_t> next_byte(Channels& channels, TextChannel& channel) = 0;
  virtual void unread_byte(Channels& channels, TextChannel& channel) = 0;
  // In place of put_byte.
  virtual void put_byte(Channels& channels, TextChannel& channel, uint8_t byte) = 0;
};

class Channels {
 public:
  Channels(Platform& platform, Frame& frame);
  ~Channels();
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  Platform& platform() { return platform_; }
  Frame& frame() { return frame_; }

  // Enters a device in the device table: a four-character name (capitals)
  // and its code, -1 to -9.
  void register_device(std::string_view name, int8_t code, NamedDevice& device);

  void open_channel(std::string_view name, int number, int record_length, ChannelMode mode);
  void close_channel(int number);
  void close_all_channels();
  TextChannel* find_channel(int number);

  bool at_end(int number);
  // Reads the next line into `line`; on failure `line` is as it was.
  void read_line(int number, Line& line);
  // Reads lines as read_line does until one that `rule` keeps, into `line`.
  // Every line read counts: each may raise what read_line raises, so the
  // data ending before a kept line is 62. A dropped line is consumed,
  // counted against the longest line and given its room in memory; one that
  // begins with the rule's mark is not copied.
  void read_kept_line(int number, Line& line, const DropRule& rule);
  void write_line(int number, std::string_view text);
  void write_line(int number, const Line& line);

  // The byte steps under the line operations.
  std::optional<uint8_t> next_byte(TextChannel& channel);
  void unread_byte(TextChannel& channel);
  void put_byte(TextChannel& channel, uint8_t byte);

  // Writes out an Output channel's buffer, cutting the file first when that
  // is still pending. `closing` says whether a close asked for it, which
  // decides whether a failure discards the channel.
  void write_out(TextChannel& channel, bool closing);

  // Releases a channel's record without asking DOS anything more.
  void release_channel(int number);
  // Takes a channel out of the table; its record goes when the answer does.
  std::unique_ptr<TextChannel> take_channel(int number);
  // Memory for a channel's buffer (and its share of the record); false when
  // none is left.
  bool allocate_buffer(TextChannel& channel);

  // For the named devices: raise the errors of a DOS hardware failure.
  [[noreturn]] void raise_hardware_error(const DosFault& fault);

 private:
  struct DeviceEntry {
    std::array<char, 4> name{};
    int8_t code = 0;
    NamedDevice* device = nullptr;
  };

  enum class Operation { AtEnd, ReadLine, WriteLine };
  TextChannel& check_channel(int number, Operation operation);

  void open_through_dos(std::unique_ptr<TextChannel> channel);
  [[noreturn]] void raise_open_refusal(const DosFault& fault, ChannelMode mode);
  [[noreturn]] void raise_create_refusal(const DosFault& fault);
  [[noreturn]] void raise_access_denied();
  [[noreturn]] void raise_transfer_failure(bool character_device, const DosFault& fault);
  void discard(int number);
  bool load_buffer(TextChannel& channel);
  void put_bytes(TextChannel& channel, const std::byte* bytes, std::size_t count);
  void put_line(int number, const std::byte* bytes, std::size_t count);
  void gather_file_line(TextChannel& channel, int drop_mark, std::size_t min_length);
  void pass_marked_lines(TextChannel& channel, uint8_t mark);
  bool take_whole_line(TextChannel& channel, int drop_mark);
  void take_line_bytes(TextChannel& channel, int drop_mark);
  bool take_after_line_feed(TextChannel& channel, int drop_mark);
  void read_device_line(TextChannel& channel, Line& line);
  void start_line();
  void take_bytes(TextChannel& channel, const std::byte* from, std::size_t count, int drop_mark);
  [[noreturn]] void refuse_long_line(TextChannel& channel, const std::byte* from);
  void make_room(std::size_t length);
  void append_byte(uint8_t byte);
  void finish_line(Line& line);

  Platform& platform_;
  Frame& frame_;
  std::array<std::unique_ptr<TextChannel>, 256> table_{};
  std::array<DeviceEntry, 9> devices_{};
  std::size_t device_count_ = 0;

  // The line read_line builds, its storage kept from call to call; its
  // length so far, dropped bytes included; whether it is being dropped.
  Line assembling_;
  std::size_t assembled_length_ = 0;
  bool dropping_ = false;
};

}  // namespace tandifex
