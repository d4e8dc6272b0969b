// The built tool with a device as its source: the named devices, DOS's own
// device names, and COM1: on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <string>

#include "e2e/e2e_support.h"
#include "support/pseudo_terminal.h"

namespace tandifex::e2e {
namespace {

const std::string OLD_OUTPUT = "old output that must go or stay\r\n";

TEST(DevicesEndToEnd, NamedDevicesAsTheSource) {
  struct Case {
    const char* source;
    int exit_status;
    std::optional<std::string> afterwards;  // of an older stripped.cfg
  };
  const Case cases[] = {
      {"KYBD:", 5, ""},        {"kybd:", 5, ""},         {"SCRN:", 54, OLD_OUTPUT},
      {"CONS:", 54, OLD_OUTPUT}, {"LPT1:", 54, OLD_OUTPUT}, {"PIPE:", 68, OLD_OUTPUT},
      {"COM3:", 64, OLD_OUTPUT}, {"NUL", 0, ""},           {"sub/nul.cfg", 0, ""},
  };
  for (const Case& c : cases) {
    for (bool old_output : {true, false}) {
      SCOPED_TRACE(std::string(c.source) + (old_output ? " over an older output" : ""));
      ScratchDir dir;
      fs::create_directory(dir / "sub");
      if (old_output) write_file(dir / "stripped.cfg", OLD_OUTPUT);
      const RunResult run = run_tool(dir.path(), {c.source});
      EXPECT_EQ(run.exit_status, c.exit_status);
      EXPECT_EQ(run.standard_output, "");
      const bool made = c.afterwards && *c.afterwards == "";
      EXPECT_EQ(read_file(dir / "stripped.cfg"),
                old_output || made ? c.afterwards : std::nullopt);
    }
  }
}

TEST(DevicesEndToEnd, ConsoleReadsStandardInputFromAPipeWithCtrlZAsAnOrdinaryByte) {
  ScratchDir dir;
  write_file(dir / "in.cfg", "# comment\r\nkeep\x1A" "this\r\nx\r\nlast line\r\n");
  // A real pipe, from the shell; the time limit covers the whole pipeline.
  const CommandResult run =
      run_command({"sh", "-c", std::string("cat in.cfg | '") + TANDIFEX_BINARY + "' CON"}, dir.path());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(read_file(dir / "stripped.cfg"),
            std::optional<std::string>("keep\x1A" "this\r\nlast line\r\n"));
}

// Runs `command` with sh in `dir`; its exit status, -1 if it did not exit.
int run_shell(const ScratchDir& dir, const std::string& command) {
  const int status = std::system(("cd '" + dir.path().string() + "' && " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DevicesEndToEnd, ConsoleFromAPipeOrAFileGivesEveryByteAndLeavesAFileWhereTheReadsEnded) {
  // More than the host reads ahead at a time, in lines of every length.
  std::string source;
  std::string kept;
  for (int i = 0; source.size() < 300 * 1000; ++i) {
    std::string line = (i % 3 == 0 ? "#" : "") + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
    source += line + "\r\n";
    if (line[0] != '#' && line.size() >= 3) kept += line + "\r\n";
  }
  const std::string tool = "'" + std::string(TANDIFEX_BINARY) + "'";
  for (const char* how : {"cat in.cfg | ", "< in.cfg "}) {
    SCOPED_TRACE(how);
    ScratchDir dir;
    write_file(dir / "in.cfg", source);
    EXPECT_EQ(run_shell(dir, how + tool + " CON >/dev/null"), 0);
    EXPECT_EQ(read_file(dir / "stripped.cfg"), kept);
  }

  // A line that reaches 32,767 bytes ends the run with 5 as that byte is
  // read; a shell that reads on from the same file gets the rest.
  ScratchDir dir;
  const std::string head = source.substr(0, 200 * 1000 + source.substr(200 * 1000).find('\n') + 1);
  const std::string tail = std::string(40000, 'L') + "\r\nAFTER:1\r\n";
  write_file(dir / "in.cfg", head + tail);
  EXPECT_EQ(run_shell(dir, "(" + tool + " CON >/dev/null; echo $? > status; cat > rest) < in.cfg"),
            0);
  EXPECT_EQ(read_file(dir / "status"), "5\n");
  EXPECT_EQ(read_file(dir / "rest"), tail.substr(32767));
}

// A pseudo-terminal as COM1: the tool gets the slave's name; the test keeps
// the slave open, raw, so that bytes written to the master wait unchanged.
class PseudoTerminalCom1 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(terminal_.open_raw(B9600)); }
  void arrive(const std::string& bytes) { terminal_.arrive(bytes); }
  RunResult run(const std::string& source) {
    return run_tool(dir_.path(), {source}, std::nullopt,
                    {"TANDIFEX_COM1=" + terminal_.slave_path()});
  }
  struct termios line() const { return terminal_.line(); }

  ScratchDir dir_;
  PseudoTerminal terminal_;
};

TEST_F(PseudoTerminalCom1, DefaultSettingsAndReceivedBytesStripped) {
  arrive("# comment\r\nkeep=1\r\n\x1A" "ab\r\n");
  const RunResult result = run("COM1:");
  EXPECT_EQ(result.exit_status, 0);
  // An LF after a CR starts the next line; 1Ah is data with BIN.
  EXPECT_EQ(read_file(dir_ / "stripped.cfg"),
            std::optional<std::string>("\nkeep=1\r\n\n\x1A" "ab\r\n"));
  // 300 bits per second, even parity, 1 stop bit: what a pseudo-terminal
  // keeps of 7E1.
  const struct termios now = line();
  EXPECT_EQ(::cfgetospeed(&now), B300);
  EXPECT_EQ(now.c_cflag & (PARODD | CSTOPB), 0u);
}

TEST_F(PseudoTerminalCom1, EverySettingApplies) {
  arrive("abc\r\ndef\x1A" "ghi\r\n");
  const RunResult result = run("COM1:1200,O,7,2,RS,CS10,DS20,CD30,OP40,RB4,TB8,LF,PE,ASC");
  EXPECT_EQ(result.exit_status, 0);
  // ASC ends the data at 1Ah; a receive buffer of 4 bytes loses nothing.
  EXPECT_EQ(read_file(dir_ / "stripped.cfg"), std::optional<std::string>("abc\r\n\ndef\r\n"));
  const struct termios now = line();
  EXPECT_EQ(::cfgetospeed(&now), B1200);
  EXPECT_EQ(now.c_cflag & (PARODD | CSTOPB), PARODD | CSTOPB);
  EXPECT_NE(now.c_iflag & INPCK, 0u);
  EXPECT_EQ(now.c_lflag & ICANON, 0u);
}

TEST_F(PseudoTerminalCom1, BadSettingsAndAMissingDevice) {
  write_file(dir_ / "stripped.cfg", OLD_OUTPUT);
  EXPECT_EQ(run("COM1:300,E,8").exit_status, 64);
  EXPECT_EQ(run_tool(dir_.path(), {"COM1:"}, std::nullopt,
                     {"TANDIFEX_COM1=" + (dir_ / "no-such-tty").string()})
                .exit_status,
            68);
  // A file that is not a terminal has no port address either.
  EXPECT_EQ(run_tool(dir_.path(), {"COM1:"}, std::nullopt,
                     {"TANDIFEX_COM1=" + (dir_ / "stripped.cfg").string()})
                .exit_status,
            68);
  EXPECT_EQ(read_file(dir_ / "stripped.cfg"), std::optional<std::string>(OLD_OUTPUT));
}

}  // namespace
}  // namespace tandifex::e2e
