// The built tool with a device as its source: the named devices, DOS's own
// device names, and COM1: on a pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>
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
  const std::string command = "cd '" + dir.path().string() + "' && cat in.cfg | '" +
                              TANDIFEX_BINARY + "' CON >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir / "stripped.cfg"),
            std::optional<std::string>("keep\x1A" "this\r\nlast line\r\n"));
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
