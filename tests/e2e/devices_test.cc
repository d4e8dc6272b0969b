// The built tool with a device as its source: the named devices, DOS's own
// device names, and COM1: on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// The tool started on a port of its own, to be fed while it runs: it reads
// COM1 from `slave_path`, with standard input and output on /dev/null and
// every signal at its default, as a shell starts a command.
class RunningTool {
 public:
  RunningTool(const fs::path& directory, const std::string& source, const std::string& slave_path) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("TANDIFEX_COM1", slave_path.c_str(), 1);
    ::execl(TANDIFEX_BINARY, TANDIFEX_BINARY, source.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;
  ~RunningTool() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Whether the tool has taken every byte the port holds (`port`, an end the
  // test keeps open, shows none left to read) and sleeps in its wait for
  // more; or has ended.
  bool waits_for_more(int port) const {
    int unread = 0;
    if (::ioctl(port, FIONREAD, &unread) != 0 || unread != 0) return false;
    const std::string field = state();
    if (field.empty() || field == "Z") return true;
    if (field != "S") return false;
    std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && number == SYS_ppoll;
  }

  // Waits, on the tool's state and not on a clock, until waits_for_more;
  // false when that never comes within a generous guard.
  bool wait_until_it_waits(int port) const {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waits_for_more(port)) {
      if (std::chrono::steady_clock::now() > guard) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // Writes `piece` to the port's other end (`master`) while the tool is
  // stopped, and lets it go on only once the port (`port`) holds it all: a
  // pseudo-terminal hands bytes over a moment after the write, and a piece
  // the tool has not seen yet must not pass for one it has taken.
  bool send(int master, int port, const std::string& piece) const {
    if (::kill(pid_, SIGSTOP) != 0) return false;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state() != "T" && state() != "Z") {
      if (std::chrono::steady_clock::now() > guard) return false;
      std::this_thread::yield();
    }
    if (::write(master, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      return false;
    }
    for (int unread = 0; static_cast<std::size_t>(unread) < piece.size();) {
      if (::ioctl(port, FIONREAD, &unread) != 0 || std::chrono::steady_clock::now() > guard) {
        return false;
      }
      std::this_thread::yield();
    }
    return ::kill(pid_, SIGCONT) == 0;
  }

  // The exit status, or -1 with the signal that ended it in `signal_number`.
  int exit_status(int* signal_number = nullptr) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -2;
    status_ = status;
    if (WIFSIGNALED(status)) {
      if (signal_number != nullptr) *signal_number = WTERMSIG(status);
      return -1;
    }
    return WEXITSTATUS(status);
  }

 private:
  // The process's state letter (S asleep, T stopped, Z ended), or nothing.
  std::string state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string field;
    // pid, (name), state: the name is the tool's, without blanks.
    if (!(stat >> field >> field >> field)) return {};
    return field;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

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

// A real sender is far slower than the tool: each piece below goes out only
// once the tool has taken every byte before it and sleeps waiting for more.
TEST_F(PseudoTerminalCom1, ATransferInPiecesAfterAPauseIsStrippedAsIfItHadAllBeenThere) {
  const std::string lynx =
      "# lynx.cfg\r\nSTARTFILE:http://lynx.invalid/start.html\r\n#\r\n# a comment\r\n"
      "ab\r\nCHARACTER_SET:iso-8859-1\r\nVIEWER:image/gif:xv %s&:XWINDOWS\r\n";
  struct Case {
    const char* label;
    const char* source;
    std::string bytes;
    std::size_t piece;
  };
  const Case cases[] = {
      {"ASC to its 1Ah, 7 bytes a piece", "COM1:9600,N,8,1,ASC", lynx + "\x1A" "after\r\n", 7},
      {"BIN, lines cut across pieces", "COM1:9600,N,8,1", lynx, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // What the tool makes of the same bytes all there before it starts.
    ScratchDir all_there;
    arrive(c.bytes);
    const RunResult reference =
        run_tool(all_there.path(), {c.source}, std::nullopt, {"TANDIFEX_COM1=" + terminal_.slave_path()});
    ASSERT_EQ(reference.exit_status, 0);
    const std::optional<std::string> wanted = read_file(all_there / "stripped.cfg");
    ASSERT_EQ(::tcflush(terminal_.slave(), TCIFLUSH), 0);
    ASSERT_TRUE(wanted && wanted->find("STARTFILE") != std::string::npos);

    ScratchDir directory;
    const bool ascii = std::string(c.source).find("ASC") != std::string::npos;
    std::size_t at = 0;
    if (!ascii) {
      // With BIN the data end where nothing waits between lines: the first
      // piece, which ends inside a line, is there before the tool starts.
      at = c.piece;
      while (c.bytes[at - 1] == '\r' || c.bytes[at - 1] == '\n') ++at;
      arrive(c.bytes.substr(0, at));
    }
    RunningTool tool(directory.path(), c.source, terminal_.slave_path());
    ASSERT_GT(tool.pid(), 0);
    // It waits: with ASC for its first byte, with BIN for the rest of the
    // line begun.
    ASSERT_TRUE(tool.wait_until_it_waits(terminal_.slave()));
    while (at < c.bytes.size()) {
      std::size_t end = std::min(at + c.piece, c.bytes.size());
      // With BIN a pause between lines ends the data: every piece but the
      // last ends inside a line.
      while (!ascii && end < c.bytes.size() && (c.bytes[end - 1] == '\r' || c.bytes[end - 1] == '\n')) {
        ++end;
      }
      ASSERT_TRUE(tool.send(terminal_.master(), terminal_.slave(), c.bytes.substr(at, end - at)));
      at = end;
      if (at < c.bytes.size()) {
        ASSERT_TRUE(tool.wait_until_it_waits(terminal_.slave()));
      }
    }
    EXPECT_EQ(tool.exit_status(), 0);
    EXPECT_EQ(read_file(directory / "stripped.cfg"), wanted);
    // What ASC left after its 1Ah goes, for the next case.
    ASSERT_EQ(::tcflush(terminal_.slave(), TCIFLUSH), 0);
  }
}

// SIGINT while a read waits is the user stopping the transfer: the run ends
// through the error trap with 24, and the lines received whole are written.
// Other signals end it as they end any run.
TEST_F(PseudoTerminalCom1, AnInterruptWhileALineArrivesKeepsTheLinesReceivedAndEndsWith24) {
  for (const char* source : {"COM1:9600,N,8,1", "COM1:9600,N,8,1,ASC"}) {
    SCOPED_TRACE(source);
    const std::string first = "KEEP:1\r\nKEEP:2 is";
    // With BIN the data end where nothing waits between lines: the first
    // piece is there before the tool starts. With ASC the tool waits for it.
    const bool ascii = std::string(source).find("ASC") != std::string::npos;
    if (!ascii) arrive(first);
    ScratchDir directory;
    RunningTool tool(directory.path(), source, terminal_.slave_path());
    ASSERT_GT(tool.pid(), 0);
    if (ascii) {
      ASSERT_TRUE(tool.wait_until_it_waits(terminal_.slave()));
      ASSERT_TRUE(tool.send(terminal_.master(), terminal_.slave(), first));
    }
    ASSERT_TRUE(tool.wait_until_it_waits(terminal_.slave()));
    ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
    int signal_number = 0;
    EXPECT_EQ(tool.exit_status(&signal_number), 24) << "signal " << signal_number;
    EXPECT_EQ(read_file(directory / "stripped.cfg"), std::optional<std::string>("KEEP:1\r\n"));
  }
  ScratchDir directory;
  RunningTool tool(directory.path(), "COM1:9600,N,8,1,ASC", terminal_.slave_path());
  ASSERT_TRUE(tool.wait_until_it_waits(terminal_.slave()));
  ASSERT_EQ(::kill(tool.pid(), SIGTERM), 0);
  int signal_number = 0;
  EXPECT_EQ(tool.exit_status(&signal_number), -1);
  EXPECT_EQ(signal_number, SIGTERM);
}

}  // namespace
}  // namespace tandifex::e2e
