// The built tool on real files in a scratch directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e/e2e_support.h"
#include "support/expected_usage.h"
#include "support/strip_cases.h"

namespace tandifex::e2e {
namespace {


TEST(EndToEndTest, UsageScreenOnRedirectedOutput) {
  for (const auto& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"  "}, std::vector<std::string>{"", " "}}) {
    SCOPED_TRACE(arguments.size());
    ScratchDir dir;
    const RunResult run = run_tool(dir.path(), arguments);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_output, EXPECTED_USAGE_BYTES);
    EXPECT_FALSE(fs::exists(dir / "stripped.cfg"));
  }
}

TEST(EndToEndTest, StripsEachSourceToExactlyItsKeptLines) {
  std::vector<StripCase> cases = strip_cases();
  cases.push_back(typical_configuration());
  for (const StripCase& c : cases) {
    for (const bool older_output : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (older_output ? ", older stripped.cfg" : ""));
      ScratchDir dir;
      write_file(dir / "lynx386.cfg", c.source);
      if (older_output) write_file(dir / "stripped.cfg", std::string(5000, 'o'));
      const RunResult run = run_tool(dir.path(), {"lynx386.cfg"});
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.standard_output, "");
      EXPECT_EQ(read_file(dir / "stripped.cfg"), c.output);
      EXPECT_EQ(read_file(dir / "lynx386.cfg"), c.source);
    }
  }
}

TEST(EndToEndTest, LinesAcrossBuffersAndAtTheLengthLimit) {
  struct Case {
    const char* label;
    std::string source;
    int exit_status;
    std::string output;
  };
  const std::string first(511, 'a');
  const std::string longest(32766, 'L');
  const Case cases[] = {
      {"CR as byte 512, LF as byte 513", first + "\r\nnext\r\n", 0, first + "\r\nnext\r\n"},
      {"300-byte line", std::string(300, 'x') + "\r\n", 0, std::string(300, 'x') + "\r\n"},
      {"32,766-byte line kept", "a=1\r\n" + longest + "\r\n#end\r\n", 0,
       "a=1\r\n" + longest + "\r\n"},
      {"32,767-byte line gives 5", "a=1\r\nb=2\r\n" + longest + "x\r\nc=3\r\n", 5,
       "a=1\r\nb=2\r\n"},
      {"32,767-byte comment gives 5 too", "a=1\r\n#" + longest + "\r\nc=3\r\n", 5, "a=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / "lynx386.cfg", c.source);
    const RunResult run = run_tool(dir.path(), {"lynx386.cfg"});
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(read_file(dir / "stripped.cfg"), c.output);
    EXPECT_EQ(read_file(dir / "lynx386.cfg"), c.source);
  }
}

TEST(EndToEndTest, DosNamesFindTheirFiles) {
  for (const char* typed : {"lynx386.cfg", "LYNX386.CFG", "Lynx386.Cfg", ".\\LYNX386.CFG",
                            "sub\\..\\lynx386.cfg", "C:lynx386.cfg", "lynx386.cfgxyz"}) {
    SCOPED_TRACE(typed);
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "LyNx386.cfg", "KEPT=1\r\n");
    const RunResult run = run_tool(dir.path(), {typed});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "stripped.cfg"), "KEPT=1\r\n");
  }
  // A long host name is found through its 8.3 form.
  ScratchDir dir;
  write_file(dir / "longfilename", "LONG=1\r\n");
  EXPECT_EQ(run_tool(dir.path(), {"LONGFILENAME"}).exit_status, 0);
  EXPECT_EQ(read_file(dir / "stripped.cfg"), "LONG=1\r\n");
  // The output is made in lower case.
  EXPECT_TRUE(fs::exists(dir / "stripped.cfg"));
  EXPECT_FALSE(fs::exists(dir / "STRIPPED.CFG"));
}

TEST(EndToEndTest, TheOutputAsSourceIsRefusedUnderEveryNameAndLink) {
  const std::string older = "older\r\n#contents\r\n";
  for (const char* typed : {"STRIPPED.CFG", "stripped.cfg", "STRIPPEDCFG", ".\\STRIPPED.CFG",
                            "SUB\\..\\STRIPPED.CFG", "symlink.cfg", "hardlink.cfg"}) {
    SCOPED_TRACE(typed);
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "stripped.cfg", older);
    fs::create_symlink("stripped.cfg", dir / "symlink.cfg");
    fs::create_hard_link(dir / "stripped.cfg", dir / "hardlink.cfg");
    const RunResult run = run_tool(dir.path(), {typed});
    EXPECT_EQ(run.exit_status, 55);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(read_file(dir / "stripped.cfg"), older);
  }
}

TEST(EndToEndTest, SourcesThatCannotBeOpenedTouchNothing) {
  struct Case {
    std::string typed;
    int exit_status;
  };
  const Case cases[] = {
      {"missing.cfg", 53}, {"nodir\\x.cfg", 76}, {"*.cfg", 64}, {"x?.cfg", 64},
      {"Q:X.CFG", 68},     {"subdir", 75},       {"/?", 64},    {"a|b.cfg", 64},
      // No options: these are names of files, and there are none.
      {"--help", 53}, {"-h", 53}, {"--version", 53}, {"-", 53},
      // Names DOS cannot spell, though the files are there.
      {".lynxrc", 64}, {"lynxconfig.cfg", 64}, {"lynx.cfg.bak", 64}, {"a.cfg b.cfg", 64},
  };
  for (const Case& c : cases) {
    for (const bool older_output : {false, true}) {
      SCOPED_TRACE(c.typed + (older_output ? ", older stripped.cfg" : ""));
      ScratchDir dir;
      fs::create_directory(dir / "subdir");
      write_file(dir / "x1.cfg", "X=1\r\n");
      for (const char* name : {".lynxrc", "lynxconfig.cfg", "lynx.cfg.bak", "a.cfg", "b.cfg"}) {
        write_file(dir / name, "X=1\r\n");
      }
      if (older_output) write_file(dir / "stripped.cfg", "older");
      const RunResult run = run_tool(dir.path(), {c.typed});
      EXPECT_EQ(run.exit_status, c.exit_status);
      EXPECT_EQ(run.standard_output, "");
      if (older_output) {
        EXPECT_EQ(read_file(dir / "stripped.cfg"), "older");
      } else {
        EXPECT_FALSE(fs::exists(dir / "stripped.cfg"));
      }
    }
  }
}

// A file whose lines end with LF alone, as Linux writes them, is one line:
// dropped whole when it begins with "#", kept whole otherwise, and from
// 32,767 bytes on (Debian's lynx.cfg is 164 KB) the end of the run, with
// stripped.cfg emptied.
TEST(EndToEndTest, AFileWithLfLineEndsIsOneLine) {
  std::string large = "# lynx.cfg file.\n";
  while (large.size() < 164 * 1024) large += "#STARTFILE:http://lynx.invalid/\n";
  struct Case {
    const char* label;
    std::string source;
    int exit_status;
    std::string output;
  };
  const Case cases[] = {
      {"small, a comment first", "# comment\nSTARTFILE:x\n", 0, ""},
      {"small, a setting first", "STARTFILE:x\n# comment\n", 0, "STARTFILE:x\n# comment\n\r\n"},
      {"164 KB", large, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / "lynx.cfg", c.source);
    write_file(dir / "stripped.cfg", "older\r\n");
    const RunResult run = run_tool(dir.path(), {"lynx.cfg"});
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(read_file(dir / "stripped.cfg"), c.output);
  }
}

// The full DOS name, "C:\" and the working directory included, has at most
// 128 characters: in a deep directory a source that opens can still leave
// no room for the output's name.
TEST(EndToEndTest, TheFullDosNameOfTheOutputCountsToo) {
  ScratchDir scratch;
  fs::path deep = scratch.path();
  // "C:" and the path as DOS writes it: with a short source name it fits,
  // with STRIPPED.CFG it does not.
  while (2 + deep.string().size() + std::string("\\STRIPPED.CFG").size() <= 128) deep /= "abcdefgh";
  ASSERT_LE(2 + deep.string().size() + std::string("\\S.CFG").size(), 128u) << deep;
  fs::create_directories(deep);
  write_file(deep / "s.cfg", "SETTING:1\r\n");
  const RunResult deep_run = run_tool(deep, {"s.cfg"});
  EXPECT_EQ(deep_run.exit_status, 64);
  EXPECT_FALSE(fs::exists(deep / "stripped.cfg"));

  const fs::path shallower = deep.parent_path();
  write_file(shallower / "s.cfg", "SETTING:1\r\n");
  EXPECT_EQ(run_tool(shallower, {"s.cfg"}).exit_status, 0);
  EXPECT_EQ(read_file(shallower / "stripped.cfg"), "SETTING:1\r\n");
}

TEST(EndToEndTest, ConReadsStandardInputAndNulIsEmpty) {
  {
    ScratchDir dir;
    const RunResult run = run_tool(dir.path(), {"CON"}, std::string("abc\r\n#x\r\nd\x1A" "e\r\n"));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "stripped.cfg"), "abc\r\nd\x1A" "e\r\n");
  }
  {
    ScratchDir dir;
    write_file(dir / "stripped.cfg", "older");
    EXPECT_EQ(run_tool(dir.path(), {"nul.cfg"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "stripped.cfg"), "");
  }
}

}  // namespace
}  // namespace tandifex::e2e
