// Numbered channels on files and devices: opening, closing, and the line
// operations, which leave the text rules to the text reader.
//
// Every operation names its channel by number and checks it before any byte
// moves; no channel stays chosen between operations. Every refusal, from the
// checks here or from DOS, is raised through Frame::raise_error and does not
// return; DOS's answers go by the one table of dos_answers.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "io/dos_answers.h"
#include "io/line.h"
#include "io/text_reader.h"
#include "platform/platform.h"

namespace tandifex {

enum class ChannelMode : uint8_t { Input = 1, Output = 2 };

class NamedDevice;
struct DeviceChannelState;

// An open channel. Its buffer (TextBuffer) serves reading and writing
// alike: on output `position` is how many bytes wait to go out.
struct TextChannel : TextBuffer {
  uint8_t number = 0;
  ChannelMode mode = ChannelMode::Input;
  uint16_t handle = 0;
  int8_t device = 0;  // 0: through the DOS file system; -1 to -9: a named device
  bool bin_mode = false;
  bool truncate_pending = false;
  std::string resolved_name;
  // Whose memory the buffer is.
  Platform* memory_owner = nullptr;

  // The host's identity of the file, where it has one: two names of one file
  // (a hard or symbolic link) must not be open for reading and for output.
  std::optional<FileIdentity> identity;
  // The named device's operations, for device != 0.
  NamedDevice* named_device = nullptr;
  // State a named device keeps for the channel.
  std::unique_ptr<DeviceChannelState> device_state;

  ~TextChannel();
};

// What a named device keeps per open channel; each device derives its own.
struct DeviceChannelState {
  virtual ~DeviceChannelState() = default;
};

// The open channels by number, 1 to 255. The walks over it (a second
// output's name, a device already open, the closing of all) stop past the
// highest number ever entered, not at 255: a run opens two or three.
class ChannelTable {
 public:
  const std::unique_ptr<TextChannel>& operator[](std::size_t number) const {
    return slots_[number];
  }
  void put(std::size_t number, std::unique_ptr<TextChannel> channel) {
    if (number >= top_) top_ = number + 1;
    slots_[number] = std::move(channel);
  }
  std::unique_ptr<TextChannel> take(std::size_t number) { return std::move(slots_[number]); }
  // Past the highest number ever entered; the slots below it may be empty.
  std::size_t top() const { return top_; }
  auto begin() const { return slots_.begin(); }
  auto end() const { return slots_.begin() + static_cast<std::ptrdiff_t>(top_); }

 private:
  std::array<std::unique_ptr<TextChannel>, 256> slots_{};
  std::size_t top_ = 0;
};

// What a named device may ask of the channel layer: the platform, the
// raising of errors, and whether a device is already open on some channel.
class DeviceContext {
 public:
  DeviceContext(Platform& platform, Frame& frame, const ChannelTable& table)
      : platform_(platform), frame_(frame), table_(table) {}

  Platform& platform() const { return platform_; }
  [[noreturn]] void raise(uint16_t number) const { frame_.raise_error(number); }
  // The error of a DOS answer, by the one table of dos_answers.h.
  [[noreturn]] void raise_answer(const DosAnswer& answer) const;
  bool device_is_open(int8_t code) const;

 private:
  Platform& platform_;
  Frame& frame_;
  const ChannelTable& table_;
};

// A device that a name of the form "KYBD:" selects instead of a file.
class NamedDevice {
 public:
  virtual ~NamedDevice() = default;
  // Opens the device on `channel`, whose number, mode and device code are
  // set, or raises. May set the channel's handle and device_state.
  virtual void open(const DeviceContext& context, TextChannel& channel,
                    std::string_view settings) = 0;
  // The device's own closing; the record is released afterwards.
  virtual void close(const DeviceContext& context, TextChannel& channel) = 0;
  // In place of at_end's look at the next byte.
  virtual bool at_end(const DeviceContext& context, TextChannel& channel) = 0;
  // The next byte read, or nothing when none waits or the data has ended.
  virtual std::optional<uint8_t> next_byte(const DeviceContext& context, TextChannel& channel) = 0;
  // One byte of output.
  virtual void put_byte(const DeviceContext& context, TextChannel& channel, uint8_t byte) = 0;
};

class Channels final {
 public:
  Channels(Platform& platform, Frame& frame);
  ~Channels();
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  Platform& platform() { return platform_; }

  // Enters a device in the device table: a four-character name (capitals)
  // and its code, -1 to -9.
  void register_device(std::string_view name, int8_t code, NamedDevice& device);

  void open_channel(std::string_view name, int number, int record_length, ChannelMode mode);
  void close_channel(int number);
  void close_all_channels();

  // The open channel of that number, or null: for tests that look at a
  // channel's state after an operation.
  const TextChannel* TEST_find_channel(int number) { return find_channel(number); }

  bool at_end(int number);
  // Reads the next line into `line`; on failure `line` is as it was.
  void read_line(int number, Line& line);
  // Reads lines as read_line does until one that `rule` keeps, into `line`;
  // see TextReader::read_line.
  void read_kept_line(int number, Line& line, const DropRule& rule);
  void write_line(int number, std::string_view text);
  void write_line(int number, const Line& line);

  // The return offsets of the three steps of each line of copy_kept_lines.
  struct CopySteps {
    uint16_t at_end;
    uint16_t read_line;
    uint16_t write_line;
  };
  // Until channel `from`'s data ends: at_end on it, read_kept_line from it
  // into `line` and write_line of that line to `to`, each step entered on
  // the frame before it runs. A kept line that lies whole in `from`'s
  // buffer goes to `to` from there, without a copy into `line`.
  void copy_kept_lines(int from, int to, Line& line, const DropRule& rule, const CopySteps& steps);

  // Whether the line read last, or refused, held an LF.
  bool line_held_line_feed() const { return reader_.line_held_line_feed(); }

 private:
  struct DeviceEntry {
    std::array<char, 4> name{};
    int8_t code = 0;
    NamedDevice* device = nullptr;
  };

  TextChannel* find_channel(int number);

  enum class Operation { AtEnd, ReadLine, WriteLine };
  TextChannel& check_channel(int number, Operation operation);

  // The text reader's Source: the buffer loads and the raising.
  friend class TextReader<Channels>;
  bool refill(TextBuffer& text, std::byte* into);
  // The reads of a one-byte buffer, one for each byte of a character
  // device: the platform, the handle and the buffer held for a run of them.
  class ByteReads {
   public:
    ByteReads(Channels& channels, TextBuffer& text)
        : channels_(channels),
          platform_(channels.platform_),
          channel_(static_cast<TextChannel&>(text)),
          into_(text.buffer),
          handle_(channel_.handle) {}
    bool next() {
      const DosResult<uint16_t> read = platform_.read_handle(handle_, into_, 1);
      if (!read.ok()) [[unlikely]] channels_.refuse_read(channel_, read.fault());
      return read.value() != 0;
    }

   private:
    Channels& channels_;
    Platform& platform_;
    const TextChannel& channel_;
    std::byte* into_;
    uint16_t handle_;
  };
  ByteReads byte_reads(TextBuffer& text) { return ByteReads(*this, text); }
  // refill's answer to a failed read, out of line: the read of every byte
  // of a character device goes through refill, which then needs no frame.
  [[noreturn, gnu::noinline]] void refuse_read(const TextChannel& channel, DosFault fault);
  [[noreturn]] void refuse(uint16_t number) { frame_.raise_error(number); }
  [[noreturn]] void raise(const DosAnswer& answer) { raise_dos_answer(platform_, frame_, answer); }

  const DeviceEntry* find_device(std::string_view name) const;
  void open_through_dos(std::unique_ptr<TextChannel> channel);
  void refuse_second_output_name(const std::string& name) const;
  uint16_t open_or_create(const std::string& name, ChannelMode mode);
  void refuse_second_output_identity(TextChannel& channel);
  void set_up_character_device(TextChannel& channel);
  [[noreturn]] void give_back_and_raise(uint16_t handle, uint16_t number);
  bool allocate_buffer(TextChannel& channel);

  std::unique_ptr<TextChannel> take_channel(int number);
  void discard(int number);
  // Writes out an Output channel's buffer, cutting the file first when that
  // is still pending. `closing` says whether a close asked for it, which
  // decides whether a failure discards the channel.
  void write_out(TextChannel& channel, bool closing);
  // One DOS write of `count` bytes from `bytes` to the channel's file, the
  // old contents cut first where that is still to do; write_out is this
  // for the buffer's bytes, which it counts as gone first.
  void write_bytes_out(TextChannel& channel, const std::byte* bytes, uint16_t count, bool closing);
  void put_byte(TextChannel& channel, uint8_t byte);
  void put_bytes(TextChannel& channel, const std::byte* bytes, std::size_t count);
  void put_line(int number, const std::byte* bytes, std::size_t count);
  // put_line for the channel put_line's check finds.
  void put_line_bytes(TextChannel& channel, const std::byte* bytes, std::size_t count);

  Platform& platform_;
  Frame& frame_;
  ChannelTable table_{};
  DeviceContext device_context_;
  std::array<DeviceEntry, 9> devices_{};
  std::size_t device_count_ = 0;
  // One reader serves every channel: a line is read whole before the next.
  TextReader<Channels> reader_;
};

}  // namespace tandifex
