#include "io/devices.h"

#include <optional>
#include <string>

#include "frame/messages.h"
#include "io/console.h"
#include "io/dos_text.h"
#include "io/serial_settings.h"

namespace tandifex {

namespace {

constexpr uint16_t PARAGRAPH = 16;

// The operations no device of one direction can be asked for: the line
// operations check the channel's mode before they reach a device.
class OutputOnly : public NamedDevice {
 public:
  bool at_end(const DeviceContext&, TextChannel&) override { return true; }
  std::optional<uint8_t> next_byte(const DeviceContext&, TextChannel&) override { return std::nullopt; }
};

// ---- Keyboard ---------------------------------------------------------------

// Opens for reading only, with no handle and no buffer; asking it for data
// is an illegal function call, so a pass with KYBD: as its source ends at
// its first look for the end of the data.
class Keyboard final : public NamedDevice {
 public:
  void open(const DeviceContext& context, TextChannel& channel, std::string_view) override {
    if (channel.mode != ChannelMode::Input) context.raise(error::BAD_FILE_MODE);
  }
  void close(const DeviceContext&, TextChannel&) override {}
  bool at_end(const DeviceContext& context, TextChannel&) override {
    context.raise(error::ILLEGAL_FUNCTION_CALL);
  }
  std::optional<uint8_t> next_byte(const DeviceContext& context, TextChannel&) override {
    context.raise(error::ILLEGAL_FUNCTION_CALL);
  }
  void put_byte(const DeviceContext&, TextChannel&, uint8_t) override {}
};

// ---- Screen and console -----------------------------------------------------

// Output goes where DOS standard output goes, the screen or a redirection.
class StandardOutputDevice final : public OutputOnly {
 public:
  void open(const DeviceContext& context, TextChannel& channel, std::string_view) override {
    if (channel.mode != ChannelMode::Output) context.raise(error::BAD_FILE_MODE);
  }
  void close(const DeviceContext&, TextChannel&) override {}
  void put_byte(const DeviceContext& context, TextChannel&, uint8_t byte) override {
    const std::byte data{byte};
    const DosResult<uint16_t> written = context.platform().write_handle(STANDARD_OUTPUT, &data, 1);
    if (!written.ok())
      context.raise_answer(DosAnswer::of(AnsweredCall::DeviceWrite, written.fault()));
    if (written.value() != 1) {
      context.raise_answer(DosAnswer::short_count(AnsweredCall::DeviceWrite, true));
    }
  }
};

// ---- Printers ---------------------------------------------------------------

// The DOS device of the printer's name (LPT1 to LPT3), opened for writing;
// its settings text is not used.
class Printer final : public OutputOnly {
 public:
  explicit Printer(char digit) : digit_(digit) {}

  void open(const DeviceContext& context, TextChannel& channel, std::string_view) override {
    if (channel.mode != ChannelMode::Output) context.raise(error::BAD_FILE_MODE);
    Platform& platform = context.platform();
    std::string name{static_cast<char>('A' + platform.current_drive()), ':', '\\'};
    name += "LPT";
    name += digit_;
    const DosResult<uint16_t> opened = platform.open_file(name, open_access::WRITE_ONLY);
    if (!opened.ok()) context.raise_answer(DosAnswer::of(AnsweredCall::DeviceOpen, opened.fault()));
    channel.handle = opened.value();
    channel.is_character_device = true;
  }
  void close(const DeviceContext& context, TextChannel& channel) override {
    const DosStatus closed = context.platform().close_handle(channel.handle);
    if (!closed.ok())
      context.raise_answer(DosAnswer::of(AnsweredCall::DeviceWrite, closed.fault()));
  }
  void put_byte(const DeviceContext& context, TextChannel& channel, uint8_t byte) override {
    const std::byte data{byte};
    const DosResult<uint16_t> written = context.platform().write_handle(channel.handle, &data, 1);
    if (!written.ok())
      context.raise_answer(DosAnswer::of(AnsweredCall::DeviceWrite, written.fault()));
    if (written.value() != 1) {
      context.raise_answer(DosAnswer::short_count(AnsweredCall::DeviceWrite, true));
    }
  }

 private:
  char digit_;
};

// ---- PIPE -------------------------------------------------------------------

class NoDevice final : public OutputOnly {
 public:
  void open(const DeviceContext& context, TextChannel&, std::string_view) override {
    context.raise(error::DEVICE_UNAVAILABLE);
  }
  void close(const DeviceContext&, TextChannel&) override {}
  void put_byte(const DeviceContext&, TextChannel&, uint8_t) override {}
};

// ---- Serial ports -----------------------------------------------------------

struct SerialChannel final : DeviceChannelState {
  uint16_t port_handle = 0;
  uint16_t buffer_segment = 0;
  bool line_feed = false;
  // The byte at_end handed back, which the next next_byte gives again.
  std::optional<uint8_t> handed_back;
  uint8_t last = 0;
  // Whether the line being received holds a byte yet: the LF left after a
  // CR and NULs do not count. A line that has begun is read to its end
  // however long the sender pauses.
  bool line_begun = false;
  bool after_carriage_return = false;

  void note(uint8_t byte) {
    last = byte;
    if (byte == CR) {
      line_begun = false;
      after_carriage_return = true;
    } else if (byte == LF && after_carriage_return) {
      after_carriage_return = false;
    } else if (byte != NUL) {
      line_begun = true;
      after_carriage_return = false;
    }
  }
};

SerialChannel& serial_state(TextChannel& channel) {
  return static_cast<SerialChannel&>(*channel.device_state);
}

[[noreturn]] void raise_serial_failure(const DeviceContext& context, const DosFault& fault) {
  context.raise_answer(DosAnswer::of(AnsweredCall::Serial, fault));
}

[[noreturn]] void raise_block_refusal(const DeviceContext& context, const DosFault& fault) {
  context.raise_answer(DosAnswer::of(AnsweredCall::MemoryBlock, fault));
}

class SerialPort final : public NamedDevice {
 public:
  explicit SerialPort(uint8_t port) : port_(port) {}

  void open(const DeviceContext& context, TextChannel& channel, std::string_view text) override {
    const ParsedSerialSettings parsed = parse_serial_settings(text);
    if (parsed.error != 0) context.raise(parsed.error);
    const SerialSettings& settings = parsed.settings;
    if (context.device_is_open(channel.device)) context.raise(error::FILE_ALREADY_OPEN);
    Platform& platform = context.platform();
    const auto address_offset = static_cast<uint16_t>((port_ - 1) * 2);
    if (platform.read_far_word(BIOS_DATA_SEGMENT, address_offset) == 0) {
      context.raise(error::DEVICE_UNAVAILABLE);
    }

    const uint32_t bytes = uint32_t{settings.receive_buffer} + settings.send_buffer;
    const auto paragraphs = static_cast<uint16_t>((bytes + PARAGRAPH - 1) / PARAGRAPH);
    const DosResult<uint16_t> block = platform.allocate_block(paragraphs);
    if (!block.ok()) raise_block_refusal(context, block.fault());

    const DosResult<uint16_t> port = platform.serial_open(port_, settings, block.value());
    if (!port.ok()) {
      (void)platform.free_block(block.value());
      raise_serial_failure(context, port.fault());
    }
    auto state = std::make_unique<SerialChannel>();
    state->port_handle = port.value();
    state->buffer_segment = block.value();
    state->line_feed = settings.line_feed;
    channel.device_state = std::move(state);
    channel.bin_mode = settings.binary;
  }

  void close(const DeviceContext& context, TextChannel& channel) override {
    const SerialChannel& state = serial_state(channel);
    Platform& platform = context.platform();
    const DosStatus closed = platform.serial_close(state.port_handle);
    // The block goes back whatever the port answered.
    const DosStatus freed = platform.free_block(state.buffer_segment);
    if (!freed.ok()) raise_block_refusal(context, freed.fault());
    if (!closed.ok()) raise_serial_failure(context, closed.fault());
  }

  bool at_end(const DeviceContext& context, TextChannel& channel) override {
    if (serial_state(channel).handed_back) return false;
    if (!next_byte(context, channel)) return true;
    hand_back(channel);
    return false;
  }

  // The next byte received. A sender is far slower than the reader, so the
  // receive buffer is empty most of the time and an empty one ends nothing
  // by itself: the read waits for the next byte inside a line, and with ASC
  // everywhere, since there only a received 1Ah ends the data. With BIN
  // (where 1Ah is data) the data end where a new line would begin and no
  // byte waits.
  std::optional<uint8_t> next_byte(const DeviceContext& context, TextChannel& channel) override {
    SerialChannel& state = serial_state(channel);
    if (state.handed_back) {
      const uint8_t byte = *state.handed_back;
      state.handed_back.reset();
      return byte;
    }
    if (!channel.more_data) return std::nullopt;
    Platform& platform = context.platform();
    DosResult<uint16_t> waiting = platform.serial_received(state.port_handle);
    if (!waiting.ok()) raise_serial_failure(context, waiting.fault());
    if (waiting.value() == 0) {
      if (channel.bin_mode && !state.line_begun) return std::nullopt;
      waiting = platform.serial_wait(state.port_handle);
      if (!waiting.ok()) raise_serial_failure(context, waiting.fault());
    }
    const DosResult<uint8_t> byte = platform.serial_read_byte(state.port_handle);
    if (!byte.ok()) raise_serial_failure(context, byte.fault());
    if (byte.value() == END_OF_DATA_MARK && !channel.bin_mode) {
      channel.more_data = false;
      return std::nullopt;
    }
    state.note(byte.value());
    return byte.value();
  }

  void put_byte(const DeviceContext& context, TextChannel& channel, uint8_t byte) override {
    const SerialChannel& state = serial_state(channel);
    send(context, state, byte);
    if (byte == CR && state.line_feed) send(context, state, LF);
  }

 private:
  // The byte last read, for the next next_byte to give again.
  static void hand_back(TextChannel& channel) {
    SerialChannel& state = serial_state(channel);
    state.handed_back = state.last;
  }

  static void send(const DeviceContext& context, const SerialChannel& state, uint8_t byte) {
    const DosStatus sent = context.platform().serial_send_byte(state.port_handle, byte);
    if (!sent.ok()) raise_serial_failure(context, sent.fault());
  }

  uint8_t port_;
};

}  // namespace

void register_named_devices(Channels& channels) {
  static Keyboard keyboard;
  static StandardOutputDevice screen;
  static StandardOutputDevice console;
  static SerialPort first_port(1);
  static SerialPort second_port(2);
  static Printer first_printer('1');
  static Printer second_printer('2');
  static Printer third_printer('3');
  static NoDevice pipe;
  NamedDevice* const devices[DEVICE_NAMES.size()] = {
      &keyboard,      &screen,         &console,       &first_port, &second_port,
      &first_printer, &second_printer, &third_printer, &pipe,
  };
  for (std::size_t i = 0; i < DEVICE_NAMES.size(); ++i) {
    channels.register_device(DEVICE_NAMES[i].name, DEVICE_NAMES[i].code, *devices[i]);
  }
}

}  // namespace tandifex
