#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "io/channels.h"
#include "support/expected_errors.h"
#include "support/io_rig.h"
#include "support/text_rule_cases.h"

namespace tandifex {
namespace {

using Lines = std::vector<std::string>;

// The lines read_line gives for a file's bytes, up to at_end.
Lines lines_of(const std::string& bytes) {
  IoRig rig;
  rig.machine.put_file("C:\\IN.CFG", bytes);
  rig.start();
  rig.channels.open_channel("IN.CFG", 3, -1, ChannelMode::Input);
  return rig.read_all(3);
}

TEST(ReadLineTest, TheDosTextRules) {
  for (const TextRuleCase& c : text_rule_cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lines_of(c.bytes), c.lines);
  }
}

TEST(ReadLineTest, LinesCrossBufferLoads) {
  // A CR as byte 512 and its LF as byte 513.
  const std::string first(511, 'a');
  EXPECT_EQ(lines_of(first + "\r\nnext\r\n"), (Lines{first, "next"}));
  // An LF run across the boundary, then CR as data.
  EXPECT_EQ(lines_of(std::string(511, 'b') + "\n\n\rc"), (Lines{std::string(511, 'b') + "\n\n\rc"}));
  const std::string three_hundred(300, 'x');
  EXPECT_EQ(lines_of(three_hundred + "\r\n"), (Lines{three_hundred}));
  const std::string long_line(5000, 'y');
  EXPECT_EQ(lines_of("s\r\n" + long_line + "\r\nt"), (Lines{"s", long_line, "t"}));
}

TEST(ReadLineTest, A32766ByteLineIsKeptAndOneMoreByteIsIllegal) {
  const std::string longest(32766, 'k');
  EXPECT_EQ(lines_of(longest + "\r\nz\r\n"), (Lines{longest, "z"}));

  IoRig rig;
  // NULs do not count towards the length.
  rig.machine.put_file("C:\\IN.CFG", "ok\r\n" + std::string(32766, 'k') + std::string(3, '\0') +
                                         "kTAIL\r\n");
  rig.start();
  rig.channels.open_channel("IN.CFG", 3, -1, ChannelMode::Input);
  Line line(rig.machine);
  rig.channels.read_line(3, line);
  EXPECT_EQ(line.view(), "ok");
  EXPECT_EQ(rig.error_of([&] { rig.channels.read_line(3, line); }), std::optional<uint16_t>(5));
  // The failed read returned nothing, and the bytes up to the one too many
  // are consumed.
  EXPECT_EQ(line.view(), "ok");
  rig.channels.read_line(3, line);
  EXPECT_EQ(line.view(), "TAIL");
}

// Where memory holds one store of the string limit and little more (the
// DOS build's one data segment), a long line is not grown a piece at a time
// through copies of itself, and two long lines in a row share one store.
TEST(ReadLineTest, TwoLongestLinesInARowFitWhereMemoryHoldsOneLongStore) {
  IoRig rig;
  const std::string first(32766, 'f');
  const std::string second(32766, 's');
  rig.machine.put_file("C:\\IN.CFG", "ok\r\n" + first + "\r\n" + second + "\r\nend\r\n");
  rig.start();
  rig.channels.open_channel("IN.CFG", 3, -1, ChannelMode::Input);
  rig.machine.set_memory_limit(rig.machine.outstanding_bytes() + MAX_STRING_LENGTH + 2000);
  Line line(rig.machine);
  for (const std::string& expected : {std::string("ok"), first, second, std::string("end")}) {
    ASSERT_EQ(rig.error_of([&] { rig.channels.read_line(3, line); }), std::nullopt);
    EXPECT_EQ(line.view(), expected);
  }
}

TEST(ReadLineTest, RunningOutOfMemoryForALineIs14AndLeavesThePreviousLine) {
  IoRig rig;
  rig.machine.put_file("C:\\IN.CFG", "first\r\n" + std::string(2000, 'm') + "\r\n");
  rig.start();
  rig.channels.open_channel("IN.CFG", 3, -1, ChannelMode::Input);
  Line line(rig.machine);
  rig.channels.read_line(3, line);
  rig.machine.set_memory_limit(rig.machine.outstanding_bytes() + 600);
  EXPECT_EQ(rig.error_of([&] { rig.channels.read_line(3, line); }), std::optional<uint16_t>(14));
  EXPECT_EQ(line.view(), "first");
}

TEST(AtEndTest, LooksWithoutConsumingAndKeepsItsAnswer) {
  IoRig rig;
  rig.machine.put_file("C:\\IN.CFG", "\nab");
  rig.start();
  rig.channels.open_channel("IN.CFG", 3, -1, ChannelMode::Input);
  EXPECT_FALSE(rig.channels.at_end(3));
  EXPECT_FALSE(rig.channels.at_end(3));
  Line line(rig.machine);
  rig.channels.read_line(3, line);
  EXPECT_EQ(line.view(), "\nab");
  const std::size_t reads = rig.machine.count_of(Operation::ReadHandle);
  EXPECT_TRUE(rig.channels.at_end(3));
  EXPECT_TRUE(rig.channels.at_end(3));
  // Once ended, nothing more is asked of DOS.
  EXPECT_EQ(rig.error_of([&] { rig.channels.read_line(3, line); }), std::optional<uint16_t>(62));
  EXPECT_EQ(rig.machine.count_of(Operation::ReadHandle), reads);
  EXPECT_EQ(line.view(), "\nab");
}

TEST(LineChannelCheckTest, WrongChannelsAndModesRaiseTheirErrors) {
  IoRig rig;
  rig.machine.put_file("C:\\IN.CFG", "abc\r\n");
  rig.start();
  rig.channels.open_channel("IN.CFG", 3, -1, ChannelMode::Input);
  rig.channels.open_channel("OUT.CFG", 6, -1, ChannelMode::Output);
  Line line(rig.machine);
  struct Case {
    const char* label;
    std::function<void()> step;
    uint16_t error;
  };
  const Case cases[] = {
      {"read_line on output", [&] { rig.channels.read_line(6, line); }, 62},
      {"write_line on input", [&] { rig.channels.write_line(3, "x"); }, 54},
      {"at_end on output", [&] { (void)rig.channels.at_end(6); }, 54},
      {"at_end not open", [&] { (void)rig.channels.at_end(9); }, 52},
      {"read_line not open", [&] { rig.channels.read_line(9, line); }, 52},
      {"read_line 0", [&] { rig.channels.read_line(0, line); }, 52},
      {"write_line 256", [&] { rig.channels.write_line(256, "x"); }, 52},
      {"write_line -1", [&] { rig.channels.write_line(-1, "x"); }, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rig.error_of(c.step), std::optional<uint16_t>(c.error));
  }
  EXPECT_EQ(rig.machine.count_of(Operation::ReadHandle), 0u);
}

TEST(ReadLineTest, RefusedReadsRaiseByDeviceAndExtendedErrorAndChangeNothing) {
  struct Case {
    const char* label;
    uint8_t dos_major;
    uint16_t extended;
    uint16_t error;
  };
  const Case cases[] = {
      {"plain refusal", 5, 5, 75}, {"sharing", 5, 0x20, 70}, {"lock", 3, 0x21, 70},
      {"DOS 2 always 75", 2, 0x21, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The row agrees with the table the fault sweep expects by.
    EXPECT_EQ(expected::transfer_error(DosFault::refused(5), c.extended, false, c.dos_major >= 3),
              c.error);
    IoRig rig;
    rig.machine.put_file("C:\\IN.CFG", std::string(600, 'r') + "\r\n");
    rig.machine.set_dos_version(c.dos_major, c.dos_major == 2 ? 10 : 0);
    rig.start();
    rig.channels.open_channel("IN.CFG", 3, -1, ChannelMode::Input);
    rig.machine.arm_fault_on(Operation::ReadHandle, 2, DosFault::refused(5), c.extended);
    Line line(rig.machine);
    EXPECT_EQ(rig.error_of([&] { rig.channels.read_line(3, line); }),
              std::optional<uint16_t>(c.error));
    const TextChannel* channel = rig.channels.TEST_find_channel(3);
    EXPECT_EQ(channel->fill, 512);
    EXPECT_EQ(channel->position, 512);
    EXPECT_TRUE(channel->more_data);
  }
  // On a character device every refused read is a device error.
  IoRig rig;
  rig.start();
  rig.channels.open_channel("CON", 3, -1, ChannelMode::Input);
  rig.machine.arm_fault_on(Operation::ReadHandle, 1, DosFault::refused(5), 0x20);
  EXPECT_EQ(rig.error_of([&] { (void)rig.channels.at_end(3); }), std::optional<uint16_t>(57));
}

// What a copy of kept lines leaves: the output, how it ended and in which
// step, and every read and write it asked DOS for.
struct CopyRecord {
  std::optional<std::string> output;
  std::optional<uint16_t> error;
  uint16_t step = 0;
  std::vector<std::string> transfers;
  bool operator==(const CopyRecord&) const = default;
};

CopyRecord copy_record(const std::string& source, std::size_t disk_room, bool one_by_one) {
  IoRig rig;
  rig.machine.put_file("C:\\IN.CFG", source);
  if (disk_room != 0) rig.machine.set_disk_capacity('C', source.size() + disk_room);
  rig.start();
  const DropRule rule{std::byte{'#'}, 4};
  CopyRecord record;
  rig.channels.open_channel("IN.CFG", 4, -1, ChannelMode::Input);
  rig.channels.open_channel("OUT.CFG", 5, -1, ChannelMode::Output);
  Line line(rig.machine);
  record.error = rig.error_of([&] {
    if (!one_by_one) {
      rig.channels.copy_kept_lines(4, 5, line, rule, {1, 2, 3});
      return;
    }
    for (;;) {
      rig.frame.enter_step(1);
      if (rig.channels.at_end(4)) return;
      rig.frame.enter_step(2);
      rig.channels.read_kept_line(4, line, rule);
      rig.frame.enter_step(3);
      rig.channels.write_line(5, line);
    }
  });
  record.step = rig.frame.TEST_step_offset();
  rig.error_of([&] { rig.channels.close_all_channels(); });
  record.output = rig.machine.file_bytes("C:\\OUT.CFG");
  for (const CallRecord& call : rig.machine.calls()) {
    if (call.op != Operation::ReadHandle && call.op != Operation::WriteHandle) continue;
    record.transfers.push_back(std::string(call.op == Operation::ReadHandle ? "read " : "write ") +
                               std::to_string(call.count) + " -> " +
                               (call.ok ? std::to_string(call.value) : "fault"));
  }
  return record;
}

TEST(CopyKeptLinesTest, ALineAcrossTheBuffersEndIsCopiedAsReadingAndWritingItLineByLine) {
  // The line that crosses the input's second buffer end begins `head`
  // bytes before it; dropped lines before it put the output's buffer
  // `behind` bytes behind the input's, so that the line may or may not fit
  // in what is left of the output's buffer.
  struct Rest {
    const char* label;
    std::string bytes;  // the line's bytes after the buffer end, and what follows
  };
  const Rest rests[] = {
      {"kept, CR LF next", "tail\r\nnext line\r\nend\r\n"},
      {"CR LF as the next buffer's first bytes", "\r\nnext line\r\n"},
      {"CR at the buffer end, LF the next buffer's first byte", "\nnext line\r\n"},
      {"an LF in the rest", "ab\ncd\r\nnext line\r\n"},
      {"a NUL in the rest", std::string("ab\0cd\r\nnext line\r\n", 18)},
      {"a CR alone in the rest", "ab\rcd\r\nnext line\r\n"},
      {"a Ctrl-Z ending the data in the rest", "ab\x1A" "cd\r\n"},
      {"a Ctrl-Z as the next buffer's first byte", "\x1A" "after\r\n"},
      {"the data ending at the buffer end", ""},
      {"short", "\r\nnext line\r\n"},
      {"its CR LF across the next buffer end too", std::string(511, 'r') + "\r\nnext line\r\n"},
      {"longer than any line may be", std::string(33000, 'z') + "\r\n"},
  };
  for (const std::size_t head : {1u, 2u, 3u, 4u, 40u, 300u}) {
    for (const std::size_t behind : {0u, 100u, 480u}) {
      for (const bool marked : {false, true}) {
        for (const Rest& rest : rests) {
          // Dropped lines of `behind` bytes, then kept ones up to the line.
          std::string source;
          for (std::size_t left = behind; left > 0;) {
            const std::size_t take = left >= 60 ? 50 : left;
            if (take >= 3) {
              source.push_back('#');
              source.append(take - 3, 'c');
              source += "\r\n";
            } else {
              source.append(take, '\n');
            }
            left -= take;
          }
          const std::size_t crossing = 1024 - head;
          while (source.size() + 50 <= crossing) source += std::string(48, 'k') + "\r\n";
          if (source.size() < crossing) {
            const std::size_t fill = crossing - source.size();
            if (fill >= 6) {
              source.append(fill - 2, 'f');
              source += "\r\n";
            } else {
              source.append(fill, '\n');
            }
          }
          source.push_back(marked ? '#' : 'h');
          source.append(head - 1, 'h');
          source += rest.bytes;
          for (const std::size_t disk_room : {std::size_t{0}, std::size_t{512}}) {
            SCOPED_TRACE(std::string(rest.label) + ", head " + std::to_string(head) + ", behind " +
                         std::to_string(behind) + (marked ? ", marked" : "") + ", disk room " +
                         std::to_string(disk_room));
            EXPECT_EQ(copy_record(source, disk_room, false), copy_record(source, disk_room, true));
          }
        }
      }
    }
  }
}

TEST(WriteLineTest, BytesThenCrLfThroughA512ByteBuffer) {
  IoRig rig;
  rig.start();
  rig.channels.open_channel("OUT.CFG", 6, -1, ChannelMode::Output);
  rig.channels.write_line(6, "abc");
  rig.channels.write_line(6, "");
  rig.channels.write_line(6, std::string("l\nf\r\0", 5));
  rig.channels.write_line(6, std::string(496, 'p'));  // 512 bytes so far
  EXPECT_EQ(rig.machine.count_of(Operation::WriteHandle), 0u);
  rig.channels.write_line(6, "q");  // its first byte sends the first 512
  const auto writes = rig.machine.calls_of(Operation::WriteHandle);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].count, 0);
  EXPECT_EQ(writes[1].count, 512);
  rig.channels.close_channel(6);
  const std::string expected = "abc\r\n\r\n" + std::string("l\nf\r\0\r\n", 7) +
                               std::string(496, 'p') + "\r\nq\r\n";
  EXPECT_EQ(rig.machine.file_bytes("C:\\OUT.CFG"), expected);
  EXPECT_EQ(rig.machine.calls_of(Operation::WriteHandle).back().count, 3);
}

// A line longer than the buffer goes out 512 bytes at a time, each write
// made only once a further byte arrives for the full buffer, whatever the
// buffer held before it; a write that takes less ends the channel with
// the bytes before it on disk.
TEST(WriteLineTest, LongLinesGoOutABufferAtATimeOnlyOnceAFurtherByteArrives) {
  std::string line;
  for (std::size_t i = 0; i < 32766; ++i) line += static_cast<char>('a' + i % 26);
  for (const int before : {-1, 0, 298, 508, 509, 510}) {
    for (const std::size_t length : {511u, 512u, 513u, 1022u, 1024u, 1025u, 1536u, 5000u, 32766u}) {
      SCOPED_TRACE("before " + std::to_string(before) + ", length " + std::to_string(length));
      // The line written before, if any, of `before` bytes.
      const std::optional<std::string> first =
          before < 0
              ? std::nullopt
              : std::optional<std::string>(std::string(static_cast<std::size_t>(before), 'b'));
      const std::string text = line.substr(0, length);
      const std::string stream = (first ? *first + "\r\n" : "") + text + "\r\n" + "z\r\n";
      // The data writes made once `bytes` of the stream are in.
      const auto writes_at = [](std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / 512; };
      const auto data_writes = [](const SimulatedMachine& machine) {
        std::size_t n = 0;
        for (const CallRecord& call : machine.calls_of(Operation::WriteHandle)) {
          if (call.count != 0) {
            EXPECT_EQ(call.count, 512);
            ++n;
          }
        }
        return n;
      };
      {
        IoRig rig;
        rig.start();
        rig.channels.open_channel("OUT.CFG", 6, -1, ChannelMode::Output);
        std::size_t in = 0;
        if (first) {
          rig.channels.write_line(6, *first);
          in += first->size() + 2;
        }
        rig.channels.write_line(6, text);
        in += length + 2;
        EXPECT_EQ(data_writes(rig.machine), writes_at(in));
        rig.channels.write_line(6, "z");
        EXPECT_EQ(data_writes(rig.machine), writes_at(stream.size()));
        rig.channels.close_channel(6);
        EXPECT_EQ(rig.machine.file_bytes("C:\\OUT.CFG"), stream);
      }
      // Each data write of the line taking 100 bytes in its turn (the first
      // write call is the cut of the old contents).
      for (std::size_t nth = 1; nth <= writes_at(stream.size()); ++nth) {
        IoRig rig;
        rig.start();
        rig.channels.open_channel("OUT.CFG", 6, -1, ChannelMode::Output);
        rig.machine.arm_short_write(nth + 1, 100);
        const auto error = rig.error_of([&] {
          if (first) rig.channels.write_line(6, *first);
          rig.channels.write_line(6, text);
          rig.channels.write_line(6, "z");
        });
        EXPECT_EQ(error, std::optional<uint16_t>(61));
        EXPECT_EQ(rig.channels.TEST_find_channel(6), nullptr);
        EXPECT_EQ(rig.machine.file_bytes("C:\\OUT.CFG"), stream.substr(0, (nth - 1) * 512 + 100));
      }
    }
  }
}

TEST(WriteLineTest, AShortWriteWhileWritingDiscardsTheChannelWith61) {
  IoRig rig;
  rig.start();
  rig.channels.open_channel("OUT.CFG", 6, -1, ChannelMode::Output);
  rig.channels.write_line(6, std::string(510, 'd'));
  rig.machine.arm_short_write(2, 100);
  EXPECT_EQ(rig.error_of([&] { rig.channels.write_line(6, "e"); }), std::optional<uint16_t>(61));
  EXPECT_EQ(rig.channels.TEST_find_channel(6), nullptr);
  EXPECT_TRUE(rig.machine.open_handles().empty());
  EXPECT_EQ(rig.machine.file_bytes("C:\\OUT.CFG"), std::string(100, 'd'));
}

}  // namespace
}  // namespace tandifex
