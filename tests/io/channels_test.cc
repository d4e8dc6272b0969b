#include "io/channels.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expected_errors.h"
#include "support/io_rig.h"

namespace tandifex {
namespace {

constexpr auto IN = ChannelMode::Input;
constexpr auto OUT = ChannelMode::Output;

struct ChannelsTest : ::testing::Test {
  IoRig rig;
  void SetUp() override {
    rig.machine.put_file("C:\\SOURCE.CFG", "abc\r\n");
    rig.machine.put_file("C:\\OLD.CFG", "old contents that are long\r\n");
  }
  std::optional<uint16_t> open(std::string_view name, int number, ChannelMode mode,
                               int record_length = -1) {
    return rig.error_of([&] { rig.channels.open_channel(name, number, record_length, mode); });
  }
};

TEST_F(ChannelsTest, ChecksComeInTheirOrder) {
  rig.start();
  ASSERT_FALSE(open("SOURCE.CFG", 3, IN));
  struct Case {
    const char* label;
    std::string name;
    int number;
    int record_length;
    uint16_t error;
  };
  const Case cases[] = {
      {"empty name", "", 0, -1, 52},
      {"bad name before bad number", "A|B", 0, -1, 64},
      {"wildcard before bad number", "*.CFG", 300, -1, 64},
      {"number 0", "SOURCE.CFG", 0, -1, 52},
      {"number -1", "SOURCE.CFG", -1, -1, 52},
      {"number 256", "SOURCE.CFG", 256, -1, 52},
      {"number in use before record length", "SOURCE.CFG", 3, 0, 55},
      {"record length 0", "SOURCE.CFG", 4, 0, 5},
      {"record length -2", "SOURCE.CFG", 4, -2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(open(c.name, c.number, IN, c.record_length), std::optional<uint16_t>(c.error));
  }
  // None of them asked DOS to open anything.
  EXPECT_EQ(rig.machine.count_of(Operation::OpenFile), 1u);
}

TEST_F(ChannelsTest, OutputRefusesAFileOpenUnderTheSameNameOrAsTheSameFile) {
  rig.machine.link("C:\\OLD.CFG", "C:\\LINKED.CFG");
  rig.start();
  ASSERT_FALSE(open("OLD.CFG", 3, IN));
  ASSERT_FALSE(open("OLD.CFG", 4, IN));  // reading twice is fine
  EXPECT_EQ(open(".\\OLD.CFG", 6, OUT), std::optional<uint16_t>(55));
  EXPECT_EQ(open("OLD.CFGX", 6, OUT), std::optional<uint16_t>(55));
  EXPECT_EQ(open("LINKED.CFG", 6, OUT), std::optional<uint16_t>(55));
  rig.channels.close_all_channels();
  EXPECT_EQ(rig.machine.file_bytes("C:\\OLD.CFG"), "old contents that are long\r\n");
  EXPECT_TRUE(rig.machine.open_handles().empty());
}

// The walks over the table reach the highest number, whatever was opened
// below it and closed since.
TEST_F(ChannelsTest, TheTablesWalksReachChannel255) {
  rig.start();
  ASSERT_FALSE(open("SOURCE.CFG", 1, IN));
  ASSERT_FALSE(open("OLD.CFG", 255, IN));
  rig.channels.close_channel(1);
  EXPECT_EQ(open("OLD.CFG", 2, OUT), std::optional<uint16_t>(55));
  rig.channels.close_all_channels();
  EXPECT_EQ(rig.channels.TEST_find_channel(255), nullptr);
  EXPECT_TRUE(rig.machine.open_handles().empty());
}

TEST_F(ChannelsTest, AnExistingOutputFileIsCutOnlyAtTheFirstWriteOut) {
  rig.start();
  ASSERT_FALSE(open("OLD.CFG", 6, OUT));
  EXPECT_EQ(rig.machine.file_bytes("C:\\OLD.CFG"), "old contents that are long\r\n");
  rig.channels.write_line(6, "new");
  EXPECT_EQ(rig.machine.file_bytes("C:\\OLD.CFG"), "old contents that are long\r\n");
  rig.channels.close_channel(6);
  EXPECT_EQ(rig.machine.file_bytes("C:\\OLD.CFG"), "new\r\n");
  const auto writes = rig.machine.calls_of(Operation::WriteHandle);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].count, 0);
  EXPECT_EQ(writes[1].count, 5);
  // Closing a number with nothing open does nothing.
  EXPECT_FALSE(rig.error_of([&] { rig.channels.close_channel(6); }));
  EXPECT_FALSE(rig.error_of([&] { rig.channels.close_channel(200); }));
}

TEST_F(ChannelsTest, AMissingOutputFileIsCreatedClosedAndOpenedAgain) {
  rig.start();
  ASSERT_FALSE(open("NEW.CFG", 6, OUT));
  EXPECT_EQ(rig.machine.file_bytes("C:\\NEW.CFG"), "");
  std::vector<Operation> ops;
  for (const CallRecord& call : rig.machine.calls()) {
    if (call.op == Operation::OpenFile || call.op == Operation::CreateFile ||
        call.op == Operation::CloseHandle) {
      ops.push_back(call.op);
    }
  }
  EXPECT_EQ(ops, (std::vector<Operation>{Operation::OpenFile, Operation::CreateFile,
                                         Operation::CloseHandle, Operation::OpenFile}));
  rig.channels.close_channel(6);
  EXPECT_EQ(rig.machine.file_bytes("C:\\NEW.CFG"), "");
}

// One row per DOS answer to a call of the opening.
struct OpenCase {
  const char* label;
  ChannelMode mode;
  std::string name;
  Operation op;     // the call that is refused
  std::size_t nth;  // which of its calls
  DosFault fault;
  uint16_t extended;
  uint8_t dos_major;
  uint16_t error;
};

TEST_F(ChannelsTest, DosAnswersToOpeningBecomeTheirErrors) {
  const DosFault denied = DosFault::refused(5);
  const OpenCase cases[] = {
      {"input: file not found", IN, "SOURCE.CFG", Operation::OpenFile, 1, DosFault::refused(2), 0, 5, 53},
      {"input: path not found", IN, "SOURCE.CFG", Operation::OpenFile, 1, DosFault::refused(3), 0, 5, 76},
      {"input: access denied", IN, "SOURCE.CFG", Operation::OpenFile, 1, denied, 5, 5, 75},
      {"input: sharing violation", IN, "SOURCE.CFG", Operation::OpenFile, 1, denied, 0x20, 5, 70},
      {"input: lock violation", IN, "SOURCE.CFG", Operation::OpenFile, 1, denied, 0x21, 3, 70},
      {"input: sharing under DOS 2", IN, "SOURCE.CFG", Operation::OpenFile, 1, denied, 0x20, 2, 75},
      {"input: too many files", IN, "SOURCE.CFG", Operation::OpenFile, 1, DosFault::refused(4), 0, 5, 53},
      {"output: path not found", OUT, "OLD.CFG", Operation::OpenFile, 1, DosFault::refused(3), 0, 5, 76},
      {"output: access denied", OUT, "OLD.CFG", Operation::OpenFile, 1, denied, 5, 5, 75},
      {"output: lock violation", OUT, "OLD.CFG", Operation::OpenFile, 1, denied, 0x21, 5, 70},
      {"output: too many files", OUT, "OLD.CFG", Operation::OpenFile, 1, DosFault::refused(4), 0, 5, 67},
      {"create: access denied", OUT, "NEW.CFG", Operation::CreateFile, 1, denied, 5, 5, 75},
      {"create: directory full", OUT, "NEW.CFG", Operation::CreateFile, 1, denied, 0x52, 5, 67},
      {"create: access denied, DOS 2", OUT, "NEW.CFG", Operation::CreateFile, 1, denied, 5, 2, 67},
      {"create: file not found", OUT, "NEW.CFG", Operation::CreateFile, 1, DosFault::refused(2), 0, 5, 53},
      {"create: other", OUT, "NEW.CFG", Operation::CreateFile, 1, DosFault::refused(4), 0, 5, 67},
      {"reopen: access denied", OUT, "NEW.CFG", Operation::OpenFile, 2, denied, 5, 5, 75},
      {"reopen: sharing", OUT, "NEW.CFG", Operation::OpenFile, 2, denied, 0x20, 5, 70},
      {"reopen: file not found", OUT, "NEW.CFG", Operation::OpenFile, 2, DosFault::refused(2), 0, 5, 53},
      {"reopen: other", OUT, "NEW.CFG", Operation::OpenFile, 2, DosFault::refused(4), 0, 5, 67},
      {"raw mode refused", IN, "CON", Operation::SetDeviceInformation, 1, DosFault::refused(1), 0, 5, 57},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The row agrees with the table the fault sweep expects by.
    if (c.op != Operation::SetDeviceInformation) {
      using expected::OpeningCall;
      const OpeningCall call = c.op == Operation::CreateFile ? OpeningCall::Create
                               : c.nth == 2                  ? OpeningCall::Reopen
                               : c.mode == IN                ? OpeningCall::OpenSource
                                                             : OpeningCall::OpenOutput;
      EXPECT_EQ(expected::opening_error(call, c.fault, c.extended, c.dos_major >= 3), c.error);
    }
    IoRig local;
    local.machine.put_file("C:\\SOURCE.CFG", "abc\r\n");
    local.machine.put_file("C:\\OLD.CFG", "old\r\n");
    local.machine.set_dos_version(c.dos_major, c.dos_major == 2 ? 10 : 0);
    local.start();
    local.machine.arm_fault_on(c.op, c.nth, c.fault, c.extended);
    const auto error =
        local.error_of([&] { local.channels.open_channel(c.name, 3, -1, c.mode); });
    EXPECT_EQ(error, std::optional<uint16_t>(c.error));
    EXPECT_EQ(local.channels.TEST_find_channel(3), nullptr);
    EXPECT_TRUE(local.machine.open_handles().empty());
    EXPECT_EQ(local.machine.file_bytes("C:\\OLD.CFG"), "old\r\n");
    // Only a create that went through leaves its empty file behind.
    const bool created = c.op == Operation::OpenFile && c.nth == 2;
    EXPECT_EQ(local.machine.file_exists("C:\\NEW.CFG"), created);
  }
}

TEST_F(ChannelsTest, DosHardwareErrorsBecomeTheirErrors) {
  struct Case {
    const char* label;
    DosFault fault;
    uint8_t dos_major;
    uint16_t error;
  };
  const Case cases[] = {
      {"sharing violation", DosFault::critical(0x0C, false, 0x20), 5, 70},
      {"lock violation", DosFault::critical(0x0C, false, 0x21), 3, 70},
      {"sharing under DOS 2", DosFault::critical(0x0C, false, 0x20), 2, 57},
      {"write-protected", DosFault::critical(0x00, false), 5, 70},
      {"no such unit", DosFault::critical(0x01, false), 5, 68},
      {"out of paper", DosFault::critical(0x09, true), 5, 27},
      {"write fault", DosFault::critical(0x0A, true), 5, 25},
      {"not ready, device", DosFault::critical(0x02, true), 5, 24},
      {"not ready, disk", DosFault::critical(0x02, false), 5, 71},
      {"unknown media, disk", DosFault::critical(0x07, false), 5, 72},
      {"unknown media, device", DosFault::critical(0x07, true), 5, 57},
      {"general failure", DosFault::critical(0x0C, false), 5, 57},
      {"sector not found", DosFault::critical(0x08, false), 5, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(expected::hardware_error(c.fault, c.dos_major >= 3), c.error);
    // On the opening, on a read and on a write-out alike.
    for (Operation op : {Operation::OpenFile, Operation::ReadHandle, Operation::WriteHandle}) {
      IoRig local;
      local.machine.put_file("C:\\SOURCE.CFG", "abc\r\n");
      local.machine.set_dos_version(c.dos_major, c.dos_major == 2 ? 10 : 0);
      local.start();
      local.machine.arm_fault_on(op, 1, c.fault);
      std::optional<uint16_t> error;
      if (op == Operation::WriteHandle) {
        ASSERT_FALSE(local.error_of([&] { local.channels.open_channel("OUT.CFG", 6, -1, OUT); }));
        local.channels.write_line(6, "abc");
        error = local.error_of([&] { local.channels.close_channel(6); });
        // A failure while closing discards the channel.
        EXPECT_EQ(local.channels.TEST_find_channel(6), nullptr);
      } else {
        error = local.error_of([&] {
          local.channels.open_channel("SOURCE.CFG", 3, -1, IN);
          (void)local.channels.at_end(3);
        });
      }
      EXPECT_EQ(error, std::optional<uint16_t>(c.error)) << operation_name(op);
      if (c.fault.code == 0 && c.dos_major != 2) {
        EXPECT_EQ(local.machine.disk_resets(), 1u);
      }
    }
  }
}

TEST_F(ChannelsTest, NoMemoryForTheRecordGives7AndGivesTheHandleBack) {
  rig.start();
  rig.machine.arm_allocation_failure(1);
  EXPECT_EQ(open("SOURCE.CFG", 3, IN), std::optional<uint16_t>(7));
  EXPECT_TRUE(rig.machine.open_handles().empty());
  EXPECT_EQ(rig.channels.TEST_find_channel(3), nullptr);
}

TEST_F(ChannelsTest, DosDeviceNamesOpenAsCharacterDevicesInRawModeOneByteAtATime) {
  rig.machine.set_standard_input_bytes("a\x1A" "b\r\n");
  rig.machine.make_directory("C:\\SUB");
  rig.start();
  ASSERT_FALSE(open("CON", 3, IN));
  ASSERT_FALSE(open("SUB\\NUL.TXT", 4, IN));
  const TextChannel* con = rig.channels.TEST_find_channel(3);
  ASSERT_NE(con, nullptr);
  EXPECT_TRUE(con->is_character_device);
  EXPECT_EQ(con->buffer_size, 1);
  const auto raw = rig.machine.calls_of(Operation::SetDeviceInformation);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].count & 0x20, 0x20);
  EXPECT_EQ(raw[0].count & 0xFF00, 0);
  // On a character device 1Ah is an ordinary byte.
  EXPECT_EQ(rig.read_all(3), (std::vector<std::string>{"a\x1A" "b"}));
  for (const CallRecord& read : rig.machine.calls_of(Operation::ReadHandle)) {
    EXPECT_EQ(read.count, 1);
  }
  EXPECT_TRUE(rig.channels.at_end(4));
}

TEST_F(ChannelsTest, WriteOutFailuresAtCloseDiscardTheChannelAndKeepWhatFitted) {
  struct Case {
    const char* label;
    bool short_write;
    DosFault fault;
    uint16_t extended;
    uint16_t error;
  };
  const Case cases[] = {
      {"disk full", true, {}, 0, 61},
      {"refused", false, DosFault::refused(5), 5, 75},
      {"refused, locked", false, DosFault::refused(5), 0x21, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IoRig local;
    local.start();
    ASSERT_FALSE(local.error_of([&] { local.channels.open_channel("OUT.CFG", 6, -1, OUT); }));
    local.channels.write_line(6, "0123456789");
    // The zero-length cut is write call 1, the buffer write call 2.
    if (c.short_write) {
      local.machine.arm_short_write(2, 4);
    } else {
      local.machine.arm_fault_on(Operation::WriteHandle, 2, c.fault, c.extended);
    }
    EXPECT_EQ(local.error_of([&] { local.channels.close_channel(6); }),
              std::optional<uint16_t>(c.error));
    EXPECT_EQ(local.channels.TEST_find_channel(6), nullptr);
    EXPECT_TRUE(local.machine.open_handles().empty());
    EXPECT_EQ(local.machine.file_bytes("C:\\OUT.CFG"), c.short_write ? "0123" : "");
    EXPECT_EQ(local.machine.outstanding_allocations(), 0u);
  }
}

TEST_F(ChannelsTest, ARefusedWriteOutWhileWritingKeepsTheChannelOpenAndDropsTheBuffer) {
  rig.start();
  ASSERT_FALSE(open("OUT.CFG", 6, OUT));
  const std::string line(510, 'x');  // with CR LF exactly one buffer
  rig.channels.write_line(6, line);
  rig.machine.arm_fault_on(Operation::WriteHandle, 2, DosFault::refused(5), 5);
  EXPECT_EQ(rig.error_of([&] { rig.channels.write_line(6, "more"); }), std::optional<uint16_t>(75));
  ASSERT_NE(rig.channels.TEST_find_channel(6), nullptr);
  EXPECT_EQ(rig.channels.TEST_find_channel(6)->position, 0);
  rig.channels.close_channel(6);
  EXPECT_EQ(rig.machine.file_bytes("C:\\OUT.CFG"), "");
}

TEST_F(ChannelsTest, ACutThatFailsIsNotForgottenSoOldBytesNeverTrailNewOnes) {
  rig.start();
  ASSERT_FALSE(open("OLD.CFG", 6, OUT));
  rig.channels.write_line(6, std::string(510, 'n'));
  rig.machine.arm_fault_on(Operation::WriteHandle, 1, DosFault::refused(5), 5);
  EXPECT_EQ(rig.error_of([&] { rig.channels.write_line(6, "more"); }), std::optional<uint16_t>(75));
  rig.channels.close_channel(6);
  // The close cuts the file after all; the bytes of the failed write-out are
  // gone, the old contents with them.
  EXPECT_EQ(rig.machine.file_bytes("C:\\OLD.CFG"), "");
}

TEST_F(ChannelsTest, CloseAllClosesEveryChannelAndWritesOutput) {
  rig.start();
  ASSERT_FALSE(open("SOURCE.CFG", 3, IN));
  ASSERT_FALSE(open("OUT.CFG", 6, OUT));
  ASSERT_FALSE(open("OUT2.CFG", 200, OUT, 16));
  rig.channels.write_line(6, "six");
  rig.channels.write_line(200, "a longer line than sixteen bytes");
  rig.channels.close_all_channels();
  for (int number : {3, 6, 200}) EXPECT_EQ(rig.channels.TEST_find_channel(number), nullptr);
  EXPECT_TRUE(rig.machine.open_handles().empty());
  EXPECT_EQ(rig.machine.file_bytes("C:\\OUT.CFG"), "six\r\n");
  EXPECT_EQ(rig.machine.file_bytes("C:\\OUT2.CFG"), "a longer line than sixteen bytes\r\n");
  // A record length gives the buffer its size: 34 bytes in 16-byte writes.
  std::vector<uint16_t> sizes;
  for (const CallRecord& call : rig.machine.calls_of(Operation::WriteHandle)) {
    if (call.handle == rig.machine.calls_of(Operation::WriteHandle).back().handle) {
      sizes.push_back(call.count);
    }
  }
  EXPECT_EQ(sizes, (std::vector<uint16_t>{0, 16, 16, 2}));
}

}  // namespace
}  // namespace tandifex
