/*
 * Runs the program on a simulated DOS disk and checks what the strip pass leaves behind: output
 * bytes, exit code, console text, open handles and recorded DOS calls. A PassRig puts the source
 * in place, a test may add an older output, a link or a disk limit, and go() then runs the
 * program. Failures to open leave an older output as it was, while failures during the copy leave
 * the part already written. Set-up must precede go(), because the results are read from the same
 * machine.
 */
#include "stripper/strip_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/simulated_machine.h"
#include "support/strip_cases.h"

namespace tandifex {
namespace {

constexpr const char* SOURCE = "C:\\DIR\\LYNX386.CFG";
constexpr const char* OUTPUT = "C:\\DIR\\STRIPPED.CFG";

struct PassRig {
  SimulatedMachine machine;
  ProgramRun run{};

  explicit PassRig(const std::string& source, bool console = false) {
    machine.set_current_directory('C', "DIR");
    machine.put_file(SOURCE, source);
    // With `console` true standard output stays on the screen, where an untrapped disk error also
    // waits for a key.
    if (!console) machine.set_standard_output_console(false);
  }
  void go(const std::string& name = "lynx386.cfg") { run = run_tandifex(machine, {name}); }
  std::optional<std::string> output() const { return machine.file_bytes(OUTPUT); }
};

TEST(StripFileTest, KeepsExactlyTheLinesTheSkipRuleKeeps) {
  std::vector<StripCase> cases = strip_cases();
  cases.push_back(typical_configuration());
  for (const StripCase& c : cases) {
    for (const bool older_output : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (older_output ? ", older stripped.cfg" : ""));
      PassRig rig(c.source);
      // The older file's 3000 bytes of 'o' would show behind a shorter new output if it were not
      // cut.
      if (older_output) rig.machine.put_file(OUTPUT, std::string(3000, 'o'));
      rig.go();
      EXPECT_EQ(rig.run.exit_code, 0);
      EXPECT_EQ(rig.output(), c.output);
      EXPECT_EQ(rig.machine.file_bytes(SOURCE), c.source);
      EXPECT_EQ(rig.machine.standard_output(), "");
      EXPECT_EQ(rig.machine.console_bytes(), "");
      EXPECT_TRUE(rig.machine.open_handles().empty());
      EXPECT_EQ(rig.machine.outstanding_allocations(), 0u);
    }
  }
}

TEST(StripFileTest, TheDosCallsAre512ByteReadsAndWritesAndOneCut) {
  const StripCase c = typical_configuration();
  ASSERT_GT(c.output.size(), 1024u);
  PassRig rig(c.source);
  // An existing output is opened, not created, so its handle appears among the OpenFile calls
  // below.
  rig.machine.put_file(OUTPUT, "older");
  rig.go();
  ASSERT_EQ(rig.output(), c.output);

  uint16_t source_handle = 0;
  uint16_t output_handle = 0;
  // An open recorded with count 0 is taken for the source's, any other for the output's.
  for (const CallRecord& call : rig.machine.calls_of(Operation::OpenFile)) {
    (call.count == 0 ? source_handle : output_handle) = static_cast<uint16_t>(call.value);
  }
  const auto reads = rig.machine.calls_of(Operation::ReadHandle);
  ASSERT_FALSE(reads.empty());
  for (const CallRecord& read : reads) {
    EXPECT_EQ(read.handle, source_handle);
    EXPECT_EQ(read.count, 512);
  }
  const auto writes = rig.machine.calls_of(Operation::WriteHandle);
  // An output of 1100 bytes, say, gives writes of 0, 512, 512 and 76 bytes; the loop below leaves
  // out the first and the last.
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes.front().count, 0);  // the cut, once
  for (std::size_t i = 1; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i].count, 512);
  EXPECT_EQ(writes.back().count, c.output.size() % 512);
  for (const CallRecord& write : writes) EXPECT_EQ(write.handle, output_handle);
}

TEST(StripFileTest, SourceThatCannotBeOpenedLeavesNoOutput) {
  struct Case {
    std::string name;
    uint8_t exit_code;
  };
  const Case cases[] = {{"missing.cfg", 53}, {"nodir\\x.cfg", 76}, {"*.cfg", 64},
                        {"q:x.cfg", 68},     {"a|b", 64},          {"dir2", 75}};
  for (const Case& c : cases) {
    for (const bool older_output : {false, true}) {
      SCOPED_TRACE(c.name + (older_output ? ", older stripped.cfg" : ""));
      PassRig rig("abc\r\n");
      rig.machine.make_directory("C:\\DIR\\DIR2");
      if (older_output) rig.machine.put_file(OUTPUT, "older");
      rig.go(c.name);
      EXPECT_EQ(rig.run.exit_code, c.exit_code);
      // The source has to open before the output is touched: an older file keeps its 5 bytes, and
      // none appears where none was.
      EXPECT_EQ(rig.output(), older_output ? std::optional<std::string>("older") : std::nullopt);
      EXPECT_EQ(rig.machine.console_bytes(), "");
    }
  }
}

TEST(StripFileTest, TheOutputAsSourceUnderAnyNameGives55AndStaysAsItWas) {
  // Each name reaches the one file by another way: letter case, a missing dot, a path, a drive,
  // extra letters in the extension, and a link, whose name gives no hint at all.
  for (const char* name : {"STRIPPED.CFG", "stripped.cfg", "STRIPPEDCFG", ".\\STRIPPED.CFG",
                           "SUB\\..\\STRIPPED.CFG", "C:STRIPPED.CFG", "STRIPPED.CFGXYZ",
                           "\\DIR\\STRIPPED.CFG", "LINK.CFG"}) {
    SCOPED_TRACE(name);
    PassRig rig("abc\r\n");
    rig.machine.make_directory("C:\\DIR\\SUB");
    rig.machine.put_file(OUTPUT, "older\r\n#c\r\n");
    rig.machine.link(OUTPUT, "C:\\DIR\\LINK.CFG");
    rig.go(name);
    EXPECT_EQ(rig.run.exit_code, 55);
    EXPECT_EQ(rig.output(), "older\r\n#c\r\n");
    // This counts 0-byte writes too, so not even the cut was made.
    EXPECT_EQ(rig.machine.count_of(Operation::WriteHandle), 0u);
    EXPECT_TRUE(rig.machine.open_handles().empty());
  }
}

TEST(StripFileTest, AReadOnlyOutputGives75AndStaysAsItWas) {
  PassRig rig("abc\r\n");
  rig.machine.put_file(OUTPUT, "older");
  rig.machine.set_read_only(OUTPUT);
  rig.go();
  EXPECT_EQ(rig.run.exit_code, 75);
  EXPECT_EQ(rig.output(), "older");
  EXPECT_EQ(rig.machine.console_bytes(), "");
}

// The source ends in comments, so the pass leaves through the trapped end of
// data and end_program writes out the last buffer itself.
TEST(StripFileTest, DiskFullAtTheLastWriteOutInsideEndProgramIsReported) {
  // 600 letters and CR LF make 602 kept bytes: one buffer of 512 and a last one of 90. Only 10 of
  // those 90 fit, so the output ends at 522 bytes.
  const std::string kept = std::string(600, 'k') + "\r\n";
  const std::string source = kept + "#one\r\n#two\r\n";
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "output redirected");
    PassRig rig(source, console);
    // Room for the first buffer and 10 bytes of the last one.
    rig.machine.set_disk_capacity('C', source.size() + 512 + 10);
    rig.machine.keys_at_wait("k");
    rig.go();
    const std::string report =
        "\r\nDisk full in line 3000 of module TANDIFEX at address 0F3C:0033\r\n";
    const std::string prompt = "\r\nHit any key to return to system\r\n";
    // The report reaches the console even when output is redirected; the prompt and the key wait
    // come only when output is on the console.
    EXPECT_EQ(rig.machine.console_bytes(), console ? report + prompt : report);
    EXPECT_EQ(rig.machine.key_waits(), console ? 1u : 0u);
    EXPECT_EQ(rig.run.exit_code, 61);
    EXPECT_EQ(rig.output(), kept.substr(0, 522));
    EXPECT_TRUE(rig.machine.open_handles().empty());
  }
}

TEST(StripFileTest, DiskFullWhileCopyingOrAtTheNormalCloseIsSilent) {
  // Ends in a kept line, so the pass ends by its own end-of-data test and
  // closes the output itself, under the trap.
  StripCase c = typical_configuration();
  c.source += "LAST=1\r\n";
  c.output += "LAST=1\r\n";
  struct Case {
    const char* label;
    std::size_t room;  // bytes of output the disk takes
  };
  // Rounds down to whole buffers: an output of 1100 bytes would give 1024, and room for 1027 then
  // takes 3 bytes of the last buffer.
  const std::size_t last_block = c.output.size() / 512 * 512;
  const Case cases[] = {
      {"while copying", 700},                 // fills at the second buffer
      {"at the close in step 6", last_block + 3},  // fills at the last one
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    PassRig rig(c.source, true);
    // The source takes up disk space too, so its size is added to the room for output.
    rig.machine.set_disk_capacity('C', c.source.size() + k.room);
    rig.go();
    EXPECT_EQ(rig.run.exit_code, 61);
    EXPECT_EQ(rig.machine.console_bytes(), "");
    EXPECT_EQ(rig.machine.key_waits(), 0u);
    EXPECT_EQ(rig.output(), c.output.substr(0, k.room));
    EXPECT_EQ(rig.machine.file_bytes(SOURCE), c.source);
  }
}

TEST(StripFileTest, LongLinesUpToTheLimitAreKeptAndOneByteMoreEndsThePass) {
  const std::string longest(32766, 'L');
  {
    PassRig rig("a=1\r\n" + longest + "\r\n#c");
    rig.go();
    EXPECT_EQ(rig.run.exit_code, 0);
    EXPECT_EQ(rig.output(), "a=1\r\n" + longest + "\r\n");
  }
  {
    // Every kept line before the one too long is in the output.
    PassRig rig("a=1\r\nb=2\r\n" + longest + "x\r\nc=3\r\n");
    // With the x the line is 32767 bytes, one over the limit, and c=3 behind it is not reached.
    rig.go();
    EXPECT_EQ(rig.run.exit_code, 5);
    EXPECT_EQ(rig.output(), "a=1\r\nb=2\r\n");
    EXPECT_EQ(rig.machine.console_bytes(), "");
  }
}

}  // namespace
}  // namespace tandifex
