// The built tool where the host fails it: a disk that fills, a source that
// cannot be read, and a stripped.cfg that cannot be written or made. The disk is a
// small tmpfs mounted for the test, which needs root (or CAP_SYS_ADMIN); the
// permission cases run the tool as an unprivileged user, which needs root to
// switch to. Where the test may not do either, it says why and skips.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tandifex::e2e {
namespace {

constexpr uid_t NOBODY = 65534;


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
// input from /dev/null and standard output captured.
RunResult run_as(const fs::path& directory, const std::vector<std::string>& arguments,
                 std::optional<uid_t> uid = std::nullopt) {
  return run_tool(directory, arguments, std::nullopt, {}, uid);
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

// A stripped.cfg that cannot be made for want of a directory entry (no free
// inode) is "Too many files", and the source is left as it was.
TEST(FailuresEndToEnd, NoRoomForTheOutputsDirectoryEntryIs67) {
  ScratchDir dir;
  // The root directory and the source take the two inodes there are.
  TmpfsMount disk(dir / "disk", "size=64k,nr_inodes=2");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const std::string source = "SETTING:1\r\n";
  write_file(dir / "disk" / "src.cfg", source);
  const RunResult run = run_as(dir / "disk", {"src.cfg"});
  EXPECT_EQ(run.exit_status, 67) << "Too many files";
  EXPECT_EQ(run.standard_output, "");
  EXPECT_FALSE(fs::exists(dir / "disk" / "stripped.cfg"));
  EXPECT_EQ(read_file(dir / "disk" / "src.cfg"), source);
}

// A stripped.cfg that is a device refusing what is written to it is a
// "Device I/O error" at the first write-out.
TEST(FailuresEndToEnd, AnOutputDeviceThatTakesNothingIs57) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  ScratchDir dir;
  write_file(dir / "src.cfg", "SETTING:1\r\n");
  fs::create_symlink("/dev/full", dir / "stripped.cfg");
  const RunResult run = run_as(dir.path(), {"src.cfg"});
  EXPECT_EQ(run.exit_status, 57) << "Device I/O error";
  EXPECT_TRUE(fs::is_symlink(dir / "stripped.cfg"));
}

// What a case needs that this host may not give; each case that cannot run
// skips on its own, with the reason.
enum class Needs { Nothing, AnotherUser, Mount };

struct UnreadableSource {
  const char* label;
  const char* source;
  Needs needs;
};

void PrintTo(const UnreadableSource& c, std::ostream* out) { *out << c.label; }

class UnreadableSourceTest : public ::testing::TestWithParam<UnreadableSource> {};

TEST_P(UnreadableSourceTest, IsRefusedAndNothingIsMade) {
  const UnreadableSource& c = GetParam();
  std::optional<uid_t> user;
  if (c.needs == Needs::AnotherUser) {
    if (const std::string why = why_not_as_user(NOBODY); !why.empty()) GTEST_SKIP() << why;
    user = NOBODY;
  }
  ScratchDir dir;
  fs::create_directory(dir / "src.cfg");  // a directory where the source should be
  write_file(dir / "locked.cfg", "SETTING:1\r\n");
  ::chmod((dir / "locked.cfg").c_str(), 0);
  ::chmod(dir.path().c_str(), 0777);
  const RunResult run = run_as(dir.path(), {c.source}, user);
  EXPECT_EQ(run.not_started, "");
  EXPECT_EQ(run.exit_status, 75) << "Path/File access error";
  EXPECT_EQ(run.standard_output, "");
  EXPECT_FALSE(fs::exists(dir / "stripped.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Sources, UnreadableSourceTest,
                         ::testing::Values(UnreadableSource{"a_directory", "src.cfg", Needs::Nothing},
                                           UnreadableSource{"no_read_permission", "locked.cfg",
                                                            Needs::AnotherUser}),
                         [](const auto& test) { return std::string(test.param.label); });

// Where stripped.cfg cannot be written or made, the run ends with 75 before
// the first byte, and an earlier stripped.cfg stays as it was.
struct UnwritableOutput {
  const char* label;
  Needs needs;
  bool earlier_output;  // a stripped.cfg is there before the run
};

void PrintTo(const UnwritableOutput& c, std::ostream* out) { *out << c.label; }

class UnwritableOutputTest : public ::testing::TestWithParam<UnwritableOutput> {};

TEST_P(UnwritableOutputTest, EndsWith75AndLeavesTheOldOutput) {
  const UnwritableOutput& c = GetParam();
  const std::string source = "# settings\r\nSETTING:1\r\nOTHER:2\r\n";
  const std::string old_output = "OLD OUTPUT THAT MUST STAY\r\n";
  std::optional<uid_t> user;
  if (c.needs == Needs::AnotherUser) {
    if (const std::string why = why_not_as_user(NOBODY); !why.empty()) GTEST_SKIP() << why;
    user = NOBODY;
  }
  ScratchDir scratch;
  std::optional<TmpfsMount> disk;
  fs::path dir = scratch.path();
  if (c.needs == Needs::Mount) {
    dir = scratch / "ro";
    disk.emplace(dir, "size=64k");
    if (!disk->mounted()) GTEST_SKIP() << disk->error();
  }
  write_file(dir / "src.cfg", source);
  ::chmod((dir / "src.cfg").c_str(), 0644);
  if (c.earlier_output) {
    write_file(dir / "stripped.cfg", old_output);
    ::chmod((dir / "stripped.cfg").c_str(), 0644);  // root's, not nobody's
  }
  ::chmod(dir.c_str(), 0755);  // nobody may enter and read, not write
  if (disk) {
    ASSERT_TRUE(disk->make_read_only()) << std::strerror(errno);
  }

  const RunResult run = run_as(dir, {"src.cfg"}, user);
  EXPECT_EQ(run.not_started, "");
  EXPECT_EQ(run.exit_status, 75) << "Path/File access error";
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(read_file(dir / "stripped.cfg"),
            c.earlier_output ? std::optional(old_output) : std::nullopt);
  EXPECT_EQ(read_file(dir / "src.cfg"), source);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UnwritableOutputTest,
    ::testing::Values(UnwritableOutput{"read_only_file_system", Needs::Mount, true},
                      UnwritableOutput{"no_write_permission", Needs::AnotherUser, true},
                      // A current directory the user may not write: no
                      // stripped.cfg can be made there.
                      UnwritableOutput{"directory_not_writable", Needs::AnotherUser, false}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace tandifex::e2e
