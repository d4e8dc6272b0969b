// The built tool ended by a signal in the middle of a run: the output holds
// every block the tool wrote, none of the space reserved for it is left
// behind, and the tool ends by that signal. The run writes onto a tmpfs
// (mounted for the test where it may, which needs root; else /dev/shm), and
// reads its source from a pipe, so that it can be stopped exactly where it
// waits for more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"

namespace tandifex::e2e {
namespace {

// A place on a tmpfs with room to spare, or an empty path and the reason.
class TmpfsPlace {
 public:
  TmpfsPlace() {
    const fs::path mount_point = scratch_ / "disk";
    fs::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1g") == 0) {
      mounted_ = true;
      path_ = mount_point;
      return;
    }
    why_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC &&
        static_cast<unsigned long long>(shm.f_bavail) *
                static_cast<unsigned long long>(shm.f_bsize) >=
            (1ull << 30)) {
      char pattern[] = "/dev/shm/tdx.XXXXXX";
      if (::mkdtemp(pattern) != nullptr) {
        path_ = pattern;
        shm_ = true;
        return;
      }
    }
    why_ += " and /dev/shm is no tmpfs with 1 GiB free";
  }
  ~TmpfsPlace() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (shm_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  TmpfsPlace(const TmpfsPlace&) = delete;
  TmpfsPlace& operator=(const TmpfsPlace&) = delete;

  const fs::path& path() const { return path_; }
  const std::string& why_not() const { return why_; }

 private:
  ScratchDir scratch_;
  fs::path path_;
  std::string why_;
  bool mounted_ = false;
  bool shm_ = false;
};

// Whether `pid` sleeps in read() on an empty pipe that `fifo_writer`
// feeds: then it has taken every byte written so far and done with them
// all it will do before more come.
bool waits_for_more(pid_t pid, int fifo_writer) {
  int unread = 0;
  if (::ioctl(fifo_writer, FIONREAD, &unread) != 0 || unread != 0) return false;
  const std::string process = "/proc/" + std::to_string(pid);
  std::ifstream stat(process + "/stat");
  std::string field;
  // pid, (name), state: the name is the tool's, without blanks.
  if (!(stat >> field >> field >> field) || field != "S") return false;
  std::ifstream call(process + "/syscall");
  long number = -1;
  return static_cast<bool>(call >> number) && number == SYS_read;
}

TEST(SignalsEndToEnd, ARunEndedBySignalKeepsEveryBlockWrittenAndEndsByIt) {
  const std::string kept = kept_lines(1000);  // 100,000 bytes: held, not yet written out
  const std::string source = "# settings\r\n" + kept;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGRTMIN + 2}) {
    SCOPED_TRACE(strsignal(signal_number));
    TmpfsPlace place;
    if (place.path().empty()) GTEST_SKIP() << place.why_not();
    const fs::path source_path = place.path() / "lynx.cfg";
    ASSERT_EQ(::mkfifo(source_path.c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Signals as a shell starts a command: every one at its default.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::chdir(place.path().c_str()) != 0) ::_exit(126);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::execl(TANDIFEX_BINARY, TANDIFEX_BINARY, "lynx.cfg", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const int writer = ::open(source_path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::size_t done = 0;
    while (done < source.size()) {
      const ssize_t written = ::write(writer, source.data() + done, source.size() - done);
      ASSERT_GT(written, 0) << std::strerror(errno);
      done += static_cast<std::size_t>(written);
    }
    while (!waits_for_more(child, writer)) std::this_thread::yield();
    const fs::path output = place.path() / "stripped.cfg";
    struct stat held {};
    ASSERT_EQ(::stat(output.c_str(), &held), 0);
    EXPECT_EQ(held.st_size, 0) << "the written blocks are still held";
    EXPECT_GT(held.st_blocks, 0) << "with space reserved for them";

    ASSERT_EQ(::kill(child, signal_number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    // Every 512-byte block the tool wrote; only the one it was filling is
    // missing.
    const std::string on_disk = read_file(output).value_or("");
    EXPECT_EQ(on_disk.size() % 512, 0u);
    EXPECT_GE(on_disk.size() + 512, kept.size());
    EXPECT_TRUE(on_disk == kept.substr(0, on_disk.size())) << "the bytes on the disk differ";
    struct stat after {};
    ASSERT_EQ(::stat(output.c_str(), &after), 0);
    EXPECT_LE(after.st_blocks * 512, (after.st_size + 4095) / 4096 * 4096)
        << "the reservation was given back";
  }
}

}  // namespace
}  // namespace tandifex::e2e
