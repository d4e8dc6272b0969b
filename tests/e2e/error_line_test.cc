// The one line on standard error that a run leaves when it ends with an
// error nothing showed: its status, the line itself, and that standard
// output and stripped.cfg are what they were without it. (A full disk, with
// and without its failure report, is in host_files_test.cc.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/expected_usage.h"

namespace tandifex::e2e {
namespace {

const std::string SOURCE = "# settings\r\nSTARTFILE:http://lynx.invalid/\r\nx\r\nCHARSET:cp437\r\n";
const std::string STRIPPED = "STARTFILE:http://lynx.invalid/\r\nCHARSET:cp437\r\n";
const std::string OLDER = "older stripped.cfg\r\n";
// A file of 40,000 bytes whose lines end with LF alone: one line to DOS.
const std::string LINE_FEED_TEXT = [] {
  std::string text;
  while (text.size() < 40000) text += "# a comment of a Linux lynx.cfg\nSETTING:value\n";
  return text;
}();

const std::string NO_OPTIONS =
    "; the tool takes no options: run it with no argument for its usage; standard input is CON\n";
const std::string DOS_NAME =
    "; a DOS name has up to 8 characters, then a dot and up to 3, no other dot and none first; "
    "strip it through standard input: unix2dos < FILE | tandifex CON\n";

struct Case {
  const char* label;
  std::vector<std::string> arguments;
  std::string source;  // written as lynx.cfg; also standard input
  int status;
  std::string line;     // expected on standard error
  std::string shown;    // expected on standard output
  std::optional<std::string> stripped;
};

TEST(ErrorLineEndToEnd, OneLineOnStandardErrorAndNothingElseChanged) {
  const std::string too_long(40000, 'L');
  const Case cases[] = {
      {"a complete pass", {"lynx.cfg"}, SOURCE, 0, "", "", STRIPPED},
      {"the usage screen", {}, SOURCE, 0, "", EXPECTED_USAGE_BYTES, OLDER},
      {"a missing source", {"nosuch.cfg"}, SOURCE, 53,
       "tandifex: nosuch.cfg: File not found (run-time error 53)\n", "", OLDER},
      {"the name as typed, not upper-cased", {"Lynx", "Old.cfg"}, SOURCE, 53,
       "tandifex: 'Lynx Old.cfg': File not found (run-time error 53)\n", "", OLDER},
      {"--help", {"--help"}, SOURCE, 53,
       "tandifex: --help: File not found (run-time error 53)" + NO_OPTIONS, "", OLDER},
      {"-", {"-"}, SOURCE, 53, "tandifex: -: File not found (run-time error 53)" + NO_OPTIONS, "",
       OLDER},
      {"a terminal sequence in the name", {"a\x1b[31mb"}, SOURCE, 64,
       "tandifex: 'a'$'\\033''[31mb': Bad file name (run-time error 64)\n", "", OLDER},
      {"byte 7Fh in the name", {"a\x7f" "b"}, SOURCE, 53,
       "tandifex: 'a'$'\\177''b': File not found (run-time error 53)\n", "", OLDER},
      {"eight characters before the dot are no DOS-name fault", {"ABCDEFGH.C?G"}, SOURCE, 64,
       "tandifex: 'ABCDEFGH.C?G': Bad file name (run-time error 64)\n", "", OLDER},
      {"a dot-file", {".lynxrc"}, SOURCE, 64,
       "tandifex: .lynxrc: Bad file name (run-time error 64)" + DOS_NAME, "", OLDER},
      {"nine characters before the dot", {"lynxconfig.cfg"}, SOURCE, 64,
       "tandifex: lynxconfig.cfg: Bad file name (run-time error 64)" + DOS_NAME, "", OLDER},
      {"a second dot", {"lynx.cfg.bak"}, SOURCE, 64,
       "tandifex: lynx.cfg.bak: Bad file name (run-time error 64)" + DOS_NAME, "", OLDER},
      {"a forbidden character gets no hint", {"x|y"}, SOURCE, 64,
       "tandifex: 'x|y': Bad file name (run-time error 64)\n", "", OLDER},
      {"LF line ends", {"lynx.cfg"}, LINE_FEED_TEXT, 5,
       "tandifex: lynx.cfg: Illegal function call (run-time error 5); the file's lines seem to "
       "end with LF alone; convert it with unix2dos first\n",
       "", ""},
      {"LF line ends through CON", {"CON"}, LINE_FEED_TEXT, 5,
       "tandifex: CON: Illegal function call (run-time error 5); the file's lines seem to end "
       "with LF alone; convert it with unix2dos first\n",
       "", ""},
      {"a long line without LF gets no hint", {"lynx.cfg"}, SOURCE + too_long + "\r\n", 5,
       "tandifex: lynx.cfg: Illegal function call (run-time error 5)\n", "", STRIPPED},
      {"KYBD: gets no hint", {"KYBD:"}, SOURCE, 5,
       "tandifex: KYBD:: Illegal function call (run-time error 5)\n", "", ""},
      {"the source is the output", {"STRIPPED.CFG"}, SOURCE, 55,
       "tandifex: stripped.cfg: File already open (run-time error 55); the source is "
       "stripped.cfg itself, under another spelling or through a link; strip a copy of it under "
       "another name\n",
       "", OLDER},
      {"a directory", {"sub"}, SOURCE, 75,
       "tandifex: sub: Path/File access error (run-time error 75); a directory, or a file you "
       "may not read\n",
       "", OLDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / "lynx.cfg", c.source);
    write_file(dir / "stripped.cfg", OLDER);
    fs::create_directory(dir / "sub");
    RunOptions options;
    options.standard_input = c.source;
    std::vector<std::string> argv = {TANDIFEX_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult run = run_program(argv, dir.path(), options);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.standard_error, c.line);
    EXPECT_EQ(run.standard_output, c.shown);
    EXPECT_EQ(read_file(dir / "stripped.cfg"), c.stripped);
    EXPECT_EQ(read_file(dir / "lynx.cfg"), c.source);
  }
}

// Started with descriptor 2 closed, the tool gets it for stripped.cfg (CON
// takes a copy of standard input above 2): a line written before the file
// is closed, or to descriptor 2 whatever it now is, would land in it.
TEST(ErrorLineEndToEnd, NeverIntoAFileOnTheDescriptorStandardErrorLeftFree) {
  ScratchDir dir;
  RunOptions options;
  options.standard_input = "KEEP:1\r\n" + LINE_FEED_TEXT;
  const CommandResult run =
      run_program({"/bin/sh", "-c", "exec \"$0\" CON 2>&-", TANDIFEX_BINARY}, dir.path(), options);
  EXPECT_EQ(run.exit_status, 5);
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(read_file(dir / "stripped.cfg"), "KEEP:1\r\n");
}

}  // namespace
}  // namespace tandifex::e2e
