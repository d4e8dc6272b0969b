// The built tool where the host fails it: a disk that fills, a source that
// cannot be read, and a stripped.cfg that cannot be written. The disk is a
// small tmpfs mounted for the test, which needs root (or CAP_SYS_ADMIN); the
// permission cases run the tool as an unprivileged user, which needs root to
// switch to. Where the test may not do either, it says why and skips.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tandifex::e2e {
namespace {

constexpr uid_t NOBODY = 65534;

const std::string DISK_FULL_REPORT =
    "\r\nDisk full in line 3000 of module TANDIFEX at address 0F3C:0033\r\n";

// A tmpfs mounted at `path` for the life of the object; unmounted however the
// test ends.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& path, const std::string& options) : path_(path) {
    fs::create_directories(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool make_read_only() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path path_;
  std::string error_;
};

// Runs the tool in `directory` as the user `uid` (when set), with standard
// input from /dev/null and standard output captured through a file.
RunResult run_as(const fs::path& directory, const std::vector<std::string>& arguments,
                 std::optional<uid_t> uid = std::nullopt) {
  return run_tool(directory, arguments, std::nullopt, {}, uid);
}

// Kept lines of 100 bytes each (98 and CR LF), numbered so that a block in
// the wrong place shows.
std::string kept_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line = "SETTING_" + std::to_string(i) + ":";
    line.resize(98, 'v');
    text += line + "\r\n";
  }
  return text;
}

// An 8 KB disk holds 16 blocks of 512 bytes and not one byte more.
constexpr std::size_t DISK_BYTES = 8192;

TEST(FailuresEndToEnd, ADiskThatFillsKeepsTheWholeBlocksItTook) {
  ScratchDir dir;
  TmpfsMount disk(dir / "disk", "size=8k,mode=0777");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();

  struct Case {
    const char* label;
    std::string source;
    std::string shown;
  };
  // 83 lines make 8,300 bytes: 16 blocks fit, the last 108 bytes do not.
  const Case cases[] = {
      // The copy loop writes out the 17th block and meets the full disk: a
      // trapped error, nothing shown.
      {"full while copying", "# settings\r\n" + kept_lines(300), ""},
      // The last write-out comes from end_program after the read past the
      // end, where nothing is trapped any more: reported as line 3000.
      {"full at the last write-out", "# settings\r\n" + kept_lines(83) + "# end\r\n#\r\n",
       DISK_FULL_REPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    fs::remove(dir / "disk" / "stripped.cfg", ignored);
    write_file(dir / "src.cfg", c.source);
    const RunResult run = run_as(dir / "disk", {"..\\src.cfg"});
    EXPECT_EQ(run.exit_status, 61);
    EXPECT_EQ(run.standard_output, c.shown);
    const std::optional<std::string> output = read_file(dir / "disk" / "stripped.cfg");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size(), DISK_BYTES);
    EXPECT_EQ(*output, c.source.substr(std::string("# settings\r\n").size(), DISK_BYTES))
        << "stripped.cfg must hold the first whole blocks of the output";
    EXPECT_EQ(read_file(dir / "src.cfg"), c.source);
  }
}

TEST(FailuresEndToEnd, AFileSizeLimitCutsStrippedCfgAsAFullDiskDoes) {
  // prlimit (util-linux) sets the limit in bytes, which no shell's ulimit does.
  if (std::system("prlimit --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
  ScratchDir dir;
  const std::string source = "# settings\r\n" + kept_lines(300);
  write_file(dir / "src.cfg", source);
  const std::string command = "cd '" + dir.path().string() + "' && prlimit --fsize=" +
                              std::to_string(DISK_BYTES) + " '" + TANDIFEX_BINARY +
                              "' src.cfg > shown";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 61) << "Disk full";
  EXPECT_EQ(read_file(dir / "shown"), "");
  EXPECT_EQ(read_file(dir / "stripped.cfg"),
            source.substr(std::string("# settings\r\n").size(), DISK_BYTES));
}

TEST(FailuresEndToEnd, ASourceThatCannotBeReadIsRefusedAndNothingIsMade) {
  ScratchDir dir;
  fs::create_directory(dir / "src.cfg");  // a directory where the source should be
  write_file(dir / "locked.cfg", "SETTING:1\r\n");
  ::chmod((dir / "locked.cfg").c_str(), 0);
  ::chmod(dir.path().c_str(), 0777);

  struct Case {
    const char* label;
    const char* source;
    bool unprivileged;
  };
  const Case cases[] = {
      {"a directory", "src.cfg", false},
      {"no read permission", "locked.cfg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.unprivileged && ::geteuid() != 0) {
      std::printf("skipped (%s): only root can run the tool as another user here\n", c.label);
      continue;
    }
    const RunResult run =
        run_as(dir.path(), {c.source}, c.unprivileged ? std::optional(NOBODY) : std::nullopt);
    EXPECT_EQ(run.exit_status, 75) << "Path/File access error";
    EXPECT_EQ(run.standard_output, "");
    EXPECT_FALSE(fs::exists(dir / "stripped.cfg"));
  }
}

TEST(FailuresEndToEnd, AStrippedCfgThatCannotBeWrittenStaysAsItWas) {
  const std::string source = "# settings\r\nSETTING:1\r\nOTHER:2\r\n";
  const std::string old_output = "OLD OUTPUT THAT MUST STAY\r\n";

  {
    SCOPED_TRACE("read-only file system");
    ScratchDir dir;
    TmpfsMount disk(dir / "ro", "size=64k");
    if (!disk.mounted()) {
      std::printf("skipped (read-only file system): %s\n", disk.error().c_str());
    } else {
      write_file(dir / "ro" / "src.cfg", source);
      write_file(dir / "ro" / "stripped.cfg", old_output);
      ASSERT_TRUE(disk.make_read_only()) << std::strerror(errno);
      const RunResult run = run_as(dir / "ro", {"src.cfg"});
      EXPECT_EQ(run.exit_status, 75);
      EXPECT_EQ(run.standard_output, "");
      EXPECT_EQ(read_file(dir / "ro" / "stripped.cfg"), old_output);
      EXPECT_EQ(read_file(dir / "ro" / "src.cfg"), source);
    }
  }
  {
    SCOPED_TRACE("no write permission");
    if (::geteuid() != 0) {
      std::printf("skipped (no write permission): only root can run the tool as another user\n");
      return;
    }
    ScratchDir dir;
    write_file(dir / "src.cfg", source);
    write_file(dir / "stripped.cfg", old_output);
    ::chmod((dir / "stripped.cfg").c_str(), 0644);  // root's, not nobody's
    ::chmod(dir.path().c_str(), 0755);
    const RunResult run = run_as(dir.path(), {"src.cfg"}, NOBODY);
    EXPECT_EQ(run.exit_status, 75);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(read_file(dir / "stripped.cfg"), old_output);
    EXPECT_EQ(read_file(dir / "src.cfg"), source);
  }
}

}  // namespace
}  // namespace tandifex::e2e
