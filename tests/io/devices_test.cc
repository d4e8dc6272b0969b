// The named devices on the simulated machine: each one's opening in both
// directions, the serial port's opening with its refusals, and what a pass
// makes of a device as its source.
#include "io/devices.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/io_rig.h"
#include "support/run_program.h"

namespace tandifex {
namespace {

constexpr auto IN = ChannelMode::Input;
constexpr auto OUT = ChannelMode::Output;
const char* const OUTPUT = "C:\\STRIPPED.CFG";
const char* const OLD_OUTPUT = "old output that must go or stay\r\n";

// The channel layer with the devices registered, as the program has it.
struct DeviceRig {
  IoRig rig;
  DeviceRig() {
    register_named_devices(rig.channels);
    rig.start();
  }
  std::optional<uint16_t> open(std::string_view name, int number, ChannelMode mode) {
    return rig.error_of([&] { rig.channels.open_channel(name, number, -1, mode); });
  }
};

struct DevicesTest : ::testing::Test, DeviceRig {};

TEST_F(DevicesTest, OpeningTableForInputAndOutput) {
  struct Case {
    const char* name;
    std::optional<uint16_t> input;
    std::optional<uint16_t> output;
  };
  const Case cases[] = {
      {"KYBD:", std::nullopt, 54}, {"kybd:", std::nullopt, 54}, {"SCRN:", 54, std::nullopt},
      {"CONS:", 54, std::nullopt}, {"LPT1:", 54, std::nullopt}, {"lpt3:x", 54, std::nullopt},
      {"PIPE:", 68, 68},           {"COM3:", 64, 64},           {"KYBD", 53, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open(c.name, 3, IN), c.input);
    EXPECT_EQ(open(c.name, 4, OUT), c.output);
    rig.channels.close_all_channels();
  }
  EXPECT_TRUE(rig.machine.open_handles().empty());
  // Without its colon KYBD is a file name like any other.
  EXPECT_TRUE(rig.machine.file_exists("C:\\KYBD"));
}

TEST_F(DevicesTest, KeyboardOpensWithoutHandleOrBufferAndItsEndTestIsIllegal) {
  ASSERT_FALSE(open("KYBD:", 3, IN));
  const TextChannel* channel = rig.channels.TEST_find_channel(3);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->device, -1);
  EXPECT_EQ(channel->buffer, nullptr);
  EXPECT_EQ(rig.machine.count_of(Operation::OpenFile), 0u);
  EXPECT_EQ(rig.error_of([&] { (void)rig.channels.at_end(3); }), std::optional<uint16_t>(5));
}

TEST_F(DevicesTest, ScreenConsoleAndPrinterTakeOutput) {
  rig.machine.set_standard_output_console(false);
  ASSERT_FALSE(open("SCRN:", 3, OUT));
  ASSERT_FALSE(open("CONS:", 4, OUT));
  ASSERT_FALSE(open("LPT2:", 5, OUT));
  rig.channels.write_line(3, "ab");
  rig.channels.write_line(4, "cd");
  rig.channels.write_line(5, "printed");
  EXPECT_EQ(rig.machine.standard_output(), "ab\r\ncd\r\n");
  const TextChannel* printer = rig.channels.TEST_find_channel(5);
  ASSERT_NE(printer, nullptr);
  std::size_t printed = 0;
  for (const CallRecord& write : rig.machine.calls_of(Operation::WriteHandle)) {
    if (write.handle == printer->handle) printed += write.count;
  }
  EXPECT_EQ(printed, 9u);
  rig.channels.close_all_channels();
  EXPECT_TRUE(rig.machine.open_handles().empty());
}

TEST_F(DevicesTest, ComOneWithoutSettingsOpensWithTheDefaultsAndGivesItsBlockBack) {
  ASSERT_FALSE(open("COM1:", 3, IN));
  ASSERT_TRUE(rig.machine.serial_settings(1));
  EXPECT_EQ(*rig.machine.serial_settings(1), SerialSettings{});
  EXPECT_EQ(rig.machine.serial_settings(1)->speed, 300);
  const TextChannel* channel = rig.channels.TEST_find_channel(3);
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(channel->bin_mode);
  EXPECT_EQ(channel->device, -4);
  // One block for both buffers: 512 + 512 bytes.
  const auto blocks = rig.machine.calls_of(Operation::AllocateBlock);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].count, 64);
  EXPECT_EQ(rig.machine.calls_of(Operation::ReadFarWord).at(0).count, 0);  // 0040:0000
  EXPECT_TRUE(rig.machine.serial_port_open(1));
  rig.channels.close_channel(3);
  EXPECT_FALSE(rig.machine.serial_port_open(1));
  EXPECT_EQ(rig.machine.outstanding_blocks(), 0u);

  ASSERT_FALSE(open("com2:1200,n,8,,asc", 3, IN));
  EXPECT_EQ(rig.machine.serial_settings(2)->speed, 1200);
  EXPECT_FALSE(rig.channels.TEST_find_channel(3)->bin_mode);
  EXPECT_EQ(rig.machine.calls_of(Operation::ReadFarWord).back().count, 2);  // 0040:0002
}

TEST_F(DevicesTest, SerialOpeningRefusalsLeaveNoPortAndNoBlock) {
  struct Case {
    const char* label;
    std::function<void(DeviceRig&)> before;
    const char* name;
    unsigned port;
    uint16_t error;
  };
  const Case cases[] = {
      {"bad settings", nullptr, "COM1:300,Q", 1, 64},
      {"in use for input", [](DeviceRig& t) { ASSERT_FALSE(t.open("COM1:", 4, IN)); }, "COM1:", 1, 55},
      {"in use for output", [](DeviceRig& t) { ASSERT_FALSE(t.open("COM2:", 4, OUT)); }, "COM2:", 2, 55},
      {"no address", [](DeviceRig& t) { t.rig.machine.set_serial_port_address(1, 0); }, "COM1:", 1, 68},
      {"no memory", [](DeviceRig& t) { t.rig.machine.set_block_paragraphs(63); }, "COM1:", 1, 7},
      {"block refused, no memory",
       [](DeviceRig& t) {
         t.rig.machine.arm_fault_on(Operation::AllocateBlock, 1, DosFault::refused(8));
       },
       "COM1:,,,,RB1,TB1", 1, 7},
      {"CTS down", [](DeviceRig& t) { t.rig.machine.set_modem_lines(1, false, true, true); }, "COM1:", 1, 24},
      {"DCD down, waited for", [](DeviceRig& t) { t.rig.machine.set_modem_lines(1, true, true, false); },
       "COM1:,,,,CD100", 1, 24},
      {"line fails", [](DeviceRig& t) {
         t.rig.machine.arm_fault_on(Operation::SerialOpen, 1, DosFault::refused(serial_fault::LINE_FAILURE));
       }, "COM1:", 1, 57},
      {"overrun", [](DeviceRig& t) {
         t.rig.machine.arm_fault_on(Operation::SerialOpen, 1, DosFault::refused(serial_fault::OVERRUN));
       }, "COM1:", 1, 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeviceRig t;
    if (c.before) c.before(t);
    const std::size_t blocks = t.rig.machine.outstanding_blocks();
    const bool was_open = t.rig.machine.serial_port_open(c.port);
    EXPECT_EQ(t.open(c.name, 3, IN), std::optional<uint16_t>(c.error));
    EXPECT_EQ(t.rig.channels.TEST_find_channel(3), nullptr);
    EXPECT_EQ(t.rig.machine.outstanding_blocks(), blocks);
    EXPECT_EQ(t.rig.machine.serial_port_open(c.port), was_open);
  }
  // Lines with a time-out of 0 are not waited for.
  rig.machine.set_modem_lines(1, false, false, false);
  EXPECT_FALSE(open("COM1:,,,,CS0,DS0", 3, IN));
}

TEST_F(DevicesTest, BinaryPortEndsWhereALineWouldBeginWithNothingWaitingAsciiPortAtItsMark) {
  ASSERT_FALSE(open("COM1:,,,,RB4", 3, IN));
  EXPECT_TRUE(rig.channels.at_end(3));
  // More bytes than the buffer holds come in as it empties, and the rest of
  // the line after a long pause: the line is read whole.
  const uint64_t now = rig.machine.serial_line_model(1).tick();
  rig.machine.serial_line_receives(1, "0123\x1A" "56789");
  rig.machine.serial_line_receives_at(1, now + 5000, "ab\r");
  EXPECT_FALSE(rig.channels.at_end(3));
  EXPECT_EQ(rig.read_all(3), (std::vector<std::string>{"0123\x1A" "56789ab"}));
  EXPECT_GE(rig.machine.serial_line_model(1).tick(), now + 5000);
  // Between lines nothing waiting is the end of the data.
  EXPECT_TRUE(rig.channels.at_end(3));
  rig.machine.serial_line_receives(1, "x");
  EXPECT_FALSE(rig.channels.at_end(3));

  // With ASC the end of the data is its 1Ah alone: at_end waits for the
  // next byte to know.
  ASSERT_FALSE(open("COM2:,,,,ASC", 4, IN));
  const uint64_t later = rig.machine.serial_line_model(2).tick() + 2000;
  rig.machine.serial_line_receives_at(2, later, "ab\r\ncd\x1A" "ef\r\n");
  EXPECT_FALSE(rig.channels.at_end(4));
  EXPECT_GE(rig.machine.serial_line_model(2).tick(), later);
  EXPECT_EQ(rig.read_all(4), (std::vector<std::string>{"ab", "\ncd"}));
  rig.machine.serial_line_receives(2, "more");
  EXPECT_TRUE(rig.channels.at_end(4));
  EXPECT_EQ(rig.error_of([&] {
              Line line(rig.machine);
              rig.channels.read_line(4, line);
            }),
            std::optional<uint16_t>(62));
}

TEST_F(DevicesTest, LineFailuresWhileReadingBecomeTheirErrors) {
  const std::pair<uint16_t, uint16_t> cases[] = {
      {serial_fault::TIMEOUT, 24}, {serial_fault::LINE_FAILURE, 57}, {serial_fault::OVERRUN, 69}};
  for (const auto& [fault, error] : cases) {
    SCOPED_TRACE(error);
    ASSERT_FALSE(open("COM1:", 3, IN));
    rig.machine.arm_fault_on(Operation::SerialReceived, rig.machine.count_of(Operation::SerialReceived) + 1,
                             DosFault::refused(fault));
    EXPECT_EQ(rig.error_of([&] { (void)rig.channels.at_end(3); }), std::optional<uint16_t>(error));
    rig.channels.close_channel(3);
  }
}

TEST_F(DevicesTest, SerialOutputSendsEachByteAndAnLineFeedAfterCarriageReturnWithLF) {
  ASSERT_FALSE(open("COM1:", 3, OUT));
  ASSERT_FALSE(open("COM2:,,,,LF", 4, OUT));
  rig.channels.write_line(3, "a");
  rig.channels.write_line(4, "a");
  EXPECT_EQ(rig.machine.serial_sent(1), "a\r\n");
  EXPECT_EQ(rig.machine.serial_sent(2), "a\r\n\n");
}

TEST_F(DevicesTest, DosDeviceNamesWithoutColonAreCharacterDevicesInAnyDirectory) {
  rig.machine.make_directory("C:\\SUB");
  const char* const names[] = {"AUX", "prn.txt", "SUB\\COM1.CFG", "com4", "LPT1", "sub\\lpt3.x"};
  int number = 3;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(open(name, number, IN));
    const TextChannel* channel = rig.channels.TEST_find_channel(number);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->device, 0);
    EXPECT_TRUE(channel->is_character_device);
    EXPECT_EQ(channel->buffer_size, 1);
    EXPECT_TRUE(rig.channels.at_end(number));
    ++number;
  }
  // Raw mode was asked for on each.
  for (const CallRecord& raw : rig.machine.calls_of(Operation::SetDeviceInformation)) {
    EXPECT_EQ(raw.count & 0x20, 0x20);
  }
  EXPECT_EQ(rig.machine.count_of(Operation::SetDeviceInformation), std::size(names));
  EXPECT_FALSE(rig.machine.file_exists("C:\\COM4"));
}

// ---- The whole program with a device as its source ------------------------

struct SourceCase {
  const char* source;
  uint8_t exit_code;
  bool old_output;                      // stripped.cfg exists before the run
  std::optional<std::string> afterwards;  // nullopt: not there
};

TEST(DeviceSourceTest, PassWithADeviceAsItsSource) {
  const SourceCase cases[] = {
      {"KYBD:", 5, true, ""},
      {"kybd:", 5, false, ""},
      {"SCRN:", 54, true, OLD_OUTPUT},
      {"CONS:", 54, true, OLD_OUTPUT},
      {"LPT1:", 54, true, OLD_OUTPUT},
      {"PIPE:", 68, true, OLD_OUTPUT},
      {"PIPE:", 68, false, std::nullopt},
      {"COM3:", 64, true, OLD_OUTPUT},
      {"NUL", 0, true, ""},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.old_output ? " over an old output" : ""));
    SimulatedMachine machine;
    machine.set_standard_output_console(false);
    if (c.old_output) machine.put_file(OUTPUT, OLD_OUTPUT);
    EXPECT_EQ(run_tandifex(machine, {c.source}).exit_code, c.exit_code);
    EXPECT_EQ(machine.file_bytes(OUTPUT), c.afterwards);
    EXPECT_EQ(machine.console_bytes(), "");
    EXPECT_EQ(machine.standard_output(), "");
    EXPECT_TRUE(machine.open_handles().empty());
  }
}

TEST(DeviceSourceTest, ReceivedBytesAreStrippedWithTheLineFeedAfterACarriageReturnStartingALine) {
  struct Case {
    const char* source;
    const char* received;
    const char* stripped;
  };
  const Case cases[] = {
      {"COM1:", "# comment\r\nkeep=1\r\n\x1A" "ab\r\n", "\nkeep=1\r\n\n\x1A" "ab\r\n"},
      {"COM1:9600,N,8,1,ASC", "abc\r\nxyz\x1A" "def\r\n", "abc\r\n\nxyz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    SimulatedMachine machine;
    machine.serial_line_receives(1, c.received);
    EXPECT_EQ(run_tandifex(machine, {c.source}).exit_code, 0);
    EXPECT_EQ(machine.file_bytes(OUTPUT), std::optional<std::string>(c.stripped));
    EXPECT_FALSE(machine.serial_port_open(1));
    EXPECT_EQ(machine.outstanding_blocks(), 0u);
  }
}

// Bytes as a real link delivers them: in pieces, after pauses, far slower
// than the tool reads. The line's clock ticks once a poll of the port.
TEST(DeviceSourceTest, ASerialTransferIsStrippedWholeHoweverItsBytesArrive) {
  // In lynx.cfg's shape. On a device the LF of each CR LF begins the next
  // line, so a comment after the first line is kept, and a CR right after
  // such an LF is data: the empty line and "ab" arrive as one line.
  const std::string lynx =
      "# lynx.cfg\r\nSTARTFILE:http://lynx.invalid/start.html\r\n#\r\n\r\nab\r\n"
      "CHARACTER_SET:iso-8859-1\r\n";
  const std::string lynx_stripped =
      "\nSTARTFILE:http://lynx.invalid/start.html\r\n\n\r\nab\r\n\nCHARACTER_SET:iso-8859-1\r\n";
  const std::string three = "KEEP:1\r\nKEEP:2 in two pieces\r\n# comment\r\nKEEP:3\r\n";
  const std::string three_stripped =
      "KEEP:1\r\n\nKEEP:2 in two pieces\r\n\n# comment\r\n\nKEEP:3\r\n";
  struct Arrival {
    std::string bytes;
    uint64_t first;
    std::size_t piece;  // 0: all at once
    uint64_t every;
  };
  struct Case {
    const char* label;
    const char* source;
    std::vector<Arrival> arrivals;
    uint8_t exit_code;
    std::string stripped;
  };
  const std::size_t half = lynx.find("ab\r");
  const Case cases[] = {
      {"ASC: 2,000 polls of nothing, then 7 bytes every 50, to its 1Ah", "COM1:9600,N,8,1,ASC",
       {{lynx + "\x1A" "after the end\r\n", 2000, 7, 50}}, 0, lynx_stripped},
      {"ASC: a long pause between lines", "COM1:9600,N,8,1,ASC",
       {{lynx.substr(0, half), 0, 7, 50}, {lynx.substr(half) + "\x1A", 20000, 0, 0}}, 0,
       lynx_stripped},
      {"ASC: a pause inside a line", "COM1:9600,N,8,1,ASC",
       {{lynx.substr(0, 20), 0, 0, 0}, {lynx.substr(20) + "\x1A", 9000, 0, 0}}, 0,
       lynx_stripped},
      {"BIN: lines cut across pieces, ended after the last", "COM1:9600,N,8,1",
       {{three.substr(0, 17), 0, 0, 0}, {three.substr(17, 16), 300, 0, 0},
        {three.substr(33), 700, 0, 0}},
       0, three_stripped},
      {"BIN: 5 bytes every 40, 1Ah as data", "COM1:",
       {{"KEEP:\x1A" "1 and the rest of a long line\r\nKEEP:2\r\n", 0, 5, 40}}, 0,
       "KEEP:\x1A" "1 and the rest of a long line\r\n\nKEEP:2\r\n"},
      {"BIN: a pause between lines ends the data", "COM1:",
       {{"KEEP:1\r\n", 0, 0, 0}, {"KEEP:2\r\n", 1000, 0, 0}}, 0, "KEEP:1\r\n"},
      {"BIN: a pause before the sender starts", "COM1:", {{"KEEP:1\r\n", 2000, 0, 0}}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimulatedMachine machine;
    for (const Arrival& a : c.arrivals) {
      if (a.piece == 0) {
        machine.serial_line_receives_at(1, a.first, a.bytes);
      } else {
        machine.serial_line_receives_in_pieces(1, a.bytes, a.first, a.piece, a.every);
      }
    }
    EXPECT_EQ(run_tandifex(machine, {c.source}).exit_code, c.exit_code);
    EXPECT_EQ(machine.file_bytes(OUTPUT), std::optional<std::string>(c.stripped));
    EXPECT_FALSE(machine.serial_line_model(1).waited_for_ever());
    EXPECT_FALSE(machine.serial_port_open(1));
    EXPECT_EQ(machine.outstanding_blocks(), 0u);
  }
}

// A user who stops waiting, or a modem line that drops and stays down for
// its time-out, ends the run with 24; every line received whole before is
// in stripped.cfg.
TEST(DeviceSourceTest, EveryWaitOfASerialReadHasAWayOutThatKeepsTheLinesReceived) {
  const std::string received = "KEEP:1\r\nKEEP:2\r\nKEEP:3 is cut";
  const std::string kept = "KEEP:1\r\n\nKEEP:2\r\n";
  struct Case {
    const char* label;
    const char* source;
    std::string bytes;
    std::function<void(SimulatedMachine&)> then;
    uint8_t exit_code;
    std::string stripped;
    uint64_t ends_at;  // the tick the run may end at, at the earliest
  };
  const auto stop_at = [](uint64_t tick) {
    return [tick](SimulatedMachine& m) { m.serial_user_stops_at(1, tick); };
  };
  const auto lines_at = [](uint64_t tick, bool dsr, bool dcd) {
    return [=](SimulatedMachine& m) { m.set_modem_lines_at(1, tick, true, dsr, dcd); };
  };
  const Case cases[] = {
      {"stopped inside a line, ASC", "COM1:,,,,ASC", received, stop_at(5000), 24, kept, 5000},
      {"stopped inside a line, BIN", "COM1:", received, stop_at(5000), 24, kept, 5000},
      {"stopped between lines, ASC", "COM1:,,,,ASC", "KEEP:1\r\n", stop_at(3000), 24,
       "KEEP:1\r\n", 3000},
      {"DSR down for its time-out (DS by default)", "COM1:", received, lines_at(100, false, true),
       24, kept, 1100},
      {"DCD down for its time-out (CD given)", "COM1:,,,,CD200", received,
       lines_at(100, true, false), 24, kept, 300},
      {"DSR down while DS is 0: the line still comes", "COM1:,,,,DS0,ASC", received,
       [](SimulatedMachine& m) {
         m.set_modem_lines_at(1, 100, true, false, true);
         m.serial_line_receives_at(1, 4000, "\r\n\x1A");
       },
       0, kept + "\nKEEP:3 is cut\r\n", 4000},
      {"DSR down for less than its time-out", "COM1:,,,,DS1000", received,
       [](SimulatedMachine& m) {
         m.set_modem_lines_at(1, 100, true, false, true);
         m.set_modem_lines_at(1, 1000, true, true, true);
         m.set_modem_lines_at(1, 1500, true, false, true);
         m.set_modem_lines_at(1, 2400, true, true, true);
         m.serial_line_receives_at(1, 3000, "\r\n");
       },
       0, kept + "\nKEEP:3 is cut\r\n", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimulatedMachine machine;
    machine.set_standard_output_console(false);
    machine.serial_line_receives(1, c.bytes);
    c.then(machine);
    EXPECT_EQ(run_tandifex(machine, {c.source}).exit_code, c.exit_code);
    EXPECT_EQ(machine.file_bytes(OUTPUT), std::optional<std::string>(c.stripped));
    EXPECT_GE(machine.serial_line_model(1).tick(), c.ends_at);
    EXPECT_LT(machine.serial_line_model(1).tick(), c.ends_at + 50);
    EXPECT_FALSE(machine.serial_line_model(1).waited_for_ever());
    EXPECT_EQ(machine.console_bytes(), "");
    EXPECT_FALSE(machine.serial_port_open(1));
    EXPECT_EQ(machine.outstanding_blocks(), 0u);
  }
}

TEST(DeviceSourceTest, RefusedMemoryBlocksAreReportedAloneAsFailures) {
  struct Case {
    const char* label;
    Operation op;
    uint16_t code;
    const char* text;
  };
  const Case cases[] = {
      {"given, arena damaged", Operation::AllocateBlock, dos_error::ARENA_TRASHED,
       "\r\nDOS memory-arena error\r\n"},
      {"given, other", Operation::AllocateBlock, dos_error::INVALID_BLOCK, "\r\nFar heap corrupt\r\n"},
      {"taken back, arena damaged", Operation::FreeBlock, dos_error::ARENA_TRASHED,
       "\r\nDOS memory-arena error\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimulatedMachine machine;
    machine.serial_line_receives(1, "line\r\n");
    machine.keys_at_wait("x");
    machine.arm_fault_on(c.op, 1, DosFault::refused(c.code));
    EXPECT_EQ(run_tandifex(machine, {"COM1:"}).exit_code, 255);
    EXPECT_EQ(machine.console_bytes(), c.text);
    EXPECT_EQ(machine.key_waits(), 0u);
  }
}

}  // namespace
}  // namespace tandifex
