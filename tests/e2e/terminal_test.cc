// The built tool on a terminal: a pseudo-terminal stands for the user's,
// standard input and output both on it, as in an interactive shell. What is
// typed is written to the master end; what the tool shows is read there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/pseudo_terminal.h"

namespace tandifex::e2e {
namespace {

using namespace std::chrono_literals;

// One run of the tool with a pseudo-terminal as its standard input and
// output, killed when the test is done with it. Standard error goes to a
// file, which must stay empty.
class TerminalRun {
 public:
  TerminalRun(const fs::path& directory, const std::vector<std::string>& arguments,
              rlim_t file_size_limit = RLIM_INFINITY)
      : error_path_(directory.parent_path() / (directory.filename().string() + ".err")) {
    terminal_.open();
    master_ = terminal_.master();
    slave_ = terminal_.slave();
    if (master_ < 0 || slave_ < 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      const int err = ::open(error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(err, 2);
      ::close(master_);
      const struct rlimit bounds { file_size_limit, file_size_limit };
      ::setrlimit(RLIMIT_FSIZE, &bounds);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(TANDIFEX_BINARY));
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(TANDIFEX_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    if (child_ > 0 && !ended_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(error_path_, ignored);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return child_ > 0; }
  // Whether it ended, killed by a signal.
  bool ended_by_signal() const { return ended_ && signalled_; }

  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // What the tool has shown until `expected` appears or `limit` passes.
  std::string shown_until(const std::string& expected, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown_.find(expected) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      char chunk[512];
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got > 0) shown_.append(chunk, static_cast<std::size_t>(got));
    }
    return shown_;
  }

  // The exit status, -1 when the tool does not end within `limit`.
  int wait_for_exit(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        ended_ = true;
        signalled_ = WIFSIGNALED(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

  // Whether the tool is stopped, as after Ctrl-Z.
  bool wait_until_stopped(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child_, &status, WNOHANG | WUNTRACED) == child_ && WIFSTOPPED(status))
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void signal(int number) { ::kill(child_, number); }

  // Waits until the terminal echoes (`on`) or does not, at most `limit`;
  // whether it came to that.
  bool wait_for_echo(bool on, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (((settings().c_lflag & ECHO) != 0) != on) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  struct termios settings() const {
    struct termios now {};
    ::tcgetattr(slave_, &now);
    return now;
  }

  // Input the terminal still holds for whoever reads it next (the shell).
  std::string left_for_the_shell() {
    struct termios raw = settings();
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &raw);
    std::string left;
    char chunk[64];
    for (ssize_t got; (got = ::read(slave_, chunk, sizeof chunk)) > 0;) {
      left.append(chunk, static_cast<std::size_t>(got));
    }
    return left;
  }

  std::string standard_error() const { return read_file(error_path_).value_or(""); }

 private:
  fs::path error_path_;
  PseudoTerminal terminal_;
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  bool ended_ = false;
  bool signalled_ = false;
  std::string shown_;
};

bool echoes(const struct termios& settings) {
  return (settings.c_lflag & ECHO) != 0;
}

TEST(TerminalEndToEnd, ConFromTheTerminalTakesTypedLinesUntilCtrlD) {
  ScratchDir dir;
  TerminalRun run(dir.path(), {"CON"});
  ASSERT_TRUE(run.started());
  run.type("# a comment typed in\n");
  run.type("STARTFILE:http://lynx.invalid/\n");
  run.type("x\n");
  run.type("CHARSET:cp437\n");
  run.type("\x04");  // the terminal's end of input
  EXPECT_EQ(run.wait_for_exit(), 0);
  EXPECT_EQ(read_file(dir / "stripped.cfg"), "STARTFILE:http://lynx.invalid/\r\nCHARSET:cp437\r\n");
  EXPECT_EQ(run.standard_error(), "");
  EXPECT_TRUE(echoes(run.settings()));
}

// A full disk at the last write-out is reported, and with standard input
// and output on the terminal the key prompt follows.
struct PromptCase {
  const char* label;
  std::string key;
};
void PrintTo(const PromptCase& c, std::ostream* out) {
  *out << c.label;
}

class KeyPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(KeyPrompt, EndsOnOneKeyAndLeavesNoneOfItForTheShell) {
  ScratchDir dir;
  write_file(dir / "lynx.cfg", "# settings\r\nSTARTFILE:http://lynx.invalid/\r\n# end\r\n#\r\n");
  TerminalRun run(dir.path(), {"lynx.cfg"}, 10);
  ASSERT_TRUE(run.started());
  const std::string shown = run.shown_until("Hit any key to return to system");
  ASSERT_NE(shown.find("Disk full in line 3000"), std::string::npos) << shown;
  ASSERT_NE(shown.find("Hit any key to return to system"), std::string::npos) << shown;
  // The prompt is waiting, not echoing.
  EXPECT_TRUE(run.wait_for_echo(false));
  run.type(GetParam().key);
  EXPECT_EQ(run.wait_for_exit(), 61);
  EXPECT_EQ(run.left_for_the_shell(), "");
  EXPECT_TRUE(echoes(run.settings()));
  EXPECT_EQ(run.standard_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPrompt,
                         ::testing::Values(PromptCase{"a letter", "y"},
                                           PromptCase{"an arrow", "\x1b[A"},
                                           PromptCase{"a function key", "\x1b[15~"},
                                           PromptCase{"Ctrl-S", "\x13"},
                                           PromptCase{"Ctrl-Q", "\x11"}),
                         [](const auto& row) {
                           std::string name;
                           for (char c : std::string(row.param.label)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST(TerminalEndToEnd, AfterCtrlZAndFgThePromptStillWaitsWithoutEcho) {
  ScratchDir dir;
  write_file(dir / "lynx.cfg", "# settings\r\nSTARTFILE:http://lynx.invalid/\r\n# end\r\n#\r\n");
  TerminalRun run(dir.path(), {"lynx.cfg"}, 10);
  ASSERT_TRUE(run.started());
  ASSERT_NE(run.shown_until("Hit any key").find("Hit any key"), std::string::npos);
  ASSERT_TRUE(run.wait_for_echo(false));
  // Ctrl-Z: the shell gets its terminal back as it was.
  run.signal(SIGTSTP);
  ASSERT_TRUE(run.wait_until_stopped());
  EXPECT_TRUE(echoes(run.settings()));
  // fg: the prompt waits on, without echo.
  run.signal(SIGCONT);
  EXPECT_TRUE(run.wait_for_echo(false));
  EXPECT_EQ(run.wait_for_exit(300ms), -1) << "the prompt ended without a key";
  run.type("k");
  EXPECT_EQ(run.wait_for_exit(), 61);
  EXPECT_TRUE(echoes(run.settings()));
}

TEST(TerminalEndToEnd, CtrlCAtThePromptPutsTheTerminalBack) {
  ScratchDir dir;
  write_file(dir / "lynx.cfg", "# settings\r\nSTARTFILE:http://lynx.invalid/\r\n# end\r\n#\r\n");
  TerminalRun run(dir.path(), {"lynx.cfg"}, 10);
  ASSERT_TRUE(run.started());
  ASSERT_NE(run.shown_until("Hit any key").find("Hit any key"), std::string::npos);
  ASSERT_TRUE(run.wait_for_echo(false));
  run.signal(SIGINT);
  EXPECT_EQ(run.wait_for_exit(), -1);
  EXPECT_TRUE(run.ended_by_signal()) << "Ctrl-C ends the tool as it ends programs";
  EXPECT_TRUE(echoes(run.settings()));
}

}  // namespace
}  // namespace tandifex::e2e
