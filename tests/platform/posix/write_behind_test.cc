// The write-behind against writing through, with the host's answers scripted
// where a real disk cannot be made to give them, and its hooks in the host
// platform on real files (a small tmpfs where the test may mount one).
#include "platform/posix/write_behind.h"
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// <sys/mount.h> defines BLOCK_SIZE, which would spoil the class constants.
#undef BLOCK_SIZE

namespace tandifex {
namespace {

namespace fs = std::filesystem;

// What the scripted host answers: reservations granted until `reserves_left`
// runs out, then refused with `refusal`; write-outs done until `writes_left`
// runs out, then failed with `write_error`.
struct Script {
  int reserves_left = 1000;
  int refusal = ENOSPC;
  int writes_left = 1000;
  int write_error = EIO;
  int reserves = 0;
  int set_lengths = 0;
};
Script script;

const WriteBehind::HostCalls SCRIPTED = {
    [](int fd, off_t offset, off_t length) {
      ++script.reserves;
      if (script.reserves_left-- <= 0) {
        errno = script.refusal;
        return -1;
      }
      return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
    },
    [](int fd, const void* from, std::size_t count) -> ssize_t {
      if (script.writes_left-- <= 0) {
        errno = script.write_error;
        return -1;
      }
      return ::write(fd, from, count);
    },
    [](int fd, off_t length) {
      ++script.set_lengths;
      return ::ftruncate(fd, length);
    },
};

std::string numbered_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = Script{};
    std::string pattern = (fs::temp_directory_path() / "write_behind_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    for (const fs::path& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
    fs::remove_all(directory_);
  }

  // A tmpfs of `size` under the test directory, or an empty path with the
  // reason in `why` where it cannot be mounted (that needs root).
  fs::path tmpfs(const std::string& size, std::string* why) {
    const fs::path path = directory_ / ("disk" + std::to_string(mounts_.size()));
    fs::create_directory(path);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return {};
    }
    mounts_.push_back(path);
    return path;
  }

  fs::path directory_;
  std::vector<fs::path> mounts_;
};

// Offers `bytes` in 512-byte writes as the host platform does, writing
// through itself where told to; the counts each write was answered with.
std::vector<ssize_t> write_in_dos_writes(WriteBehind& behind, int fd, const std::string& bytes) {
  std::vector<ssize_t> answers;
  for (std::size_t at = 0; at < bytes.size(); at += 512) {
    const std::size_t count = std::min<std::size_t>(512, bytes.size() - at);
    const auto* from = reinterpret_cast<const std::byte*>(bytes.data() + at);
    switch (behind.offer(from, count)) {
      case WriteBehind::Offer::Held:
        answers.push_back(static_cast<ssize_t>(count));
        break;
      case WriteBehind::Offer::WriteThrough:
        answers.push_back(::write(fd, from, count));
        break;
      case WriteBehind::Offer::Failed:
        answers.push_back(-behind.failure());
        break;
    }
  }
  return answers;
}

TEST_F(WriteBehindTest, ARefusedReservationWritesOutAndWritesThroughFromThen) {
  struct Case {
    const char* label;
    int reserves_granted;
    int refusal;
  };
  const Case cases[] = {
      {"no room at the first reservation", 0, ENOSPC},
      {"the quota runs out after two steps", 2, EDQUOT},
      {"the file system's size limit after one step", 1, EFBIG},
      {"a file system that cannot reserve", 0, EOPNOTSUPP},
  };
  // Blocks of 4 KiB, steps of 8 KiB: 100 KB of writes meet the refusal
  // with data held, at a step boundary that is not a block boundary.
  const std::string bytes = numbered_bytes(100 * 1000 + 123);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    script = Script{};
    script.reserves_left = c.reserves_granted;
    script.refusal = c.refusal;
    const fs::path path = directory_ / "out.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    WriteBehind behind(fd, 4096, 8192, SCRIPTED);
    const std::vector<ssize_t> answers = write_in_dos_writes(behind, fd, bytes);
    EXPECT_TRUE(behind.writing_through());
    // One refused reservation is the end of reserving.
    EXPECT_EQ(script.reserves, c.reserves_granted + 1);
    EXPECT_EQ(behind.finish(), 0);
    ::close(fd);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      ASSERT_EQ(answers[i], i + 1 < answers.size() ? 512 : 100123 % 512) << "write " << i;
    }
    EXPECT_EQ(contents_of(path), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_LE(status.st_blocks * 512, status.st_size + 4096) << "the reservation was given back";
  }
}

TEST_F(WriteBehindTest, AFailedWriteOutIsAnsweredToTheNextCallThatWritesOut) {
  const std::string bytes = numbered_bytes(4096 * 3);
  struct Case {
    const char* label;
    int writes_granted;
    // The write (of 512 bytes each) answered with the failure; -1: finish().
    int failing_write;
  };
  const Case cases[] = {
      // Blocks of 4096 bytes: the 9th write finds the first block full.
      {"the first write-out", 0, 8},
      {"a later write-out", 1, 16},
      {"the last write-out, at the close", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    script = Script{};
    script.writes_left = c.writes_granted;
    const fs::path path = directory_ / "out.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    WriteBehind behind(fd, 4096, 1 << 20, SCRIPTED);
    const std::vector<ssize_t> answers = write_in_dos_writes(behind, fd, bytes);
    for (int i = 0; i < static_cast<int>(answers.size()); ++i) {
      EXPECT_EQ(answers[static_cast<std::size_t>(i)], i == c.failing_write ? -EIO : 512)
          << "write " << i;
    }
    EXPECT_EQ(behind.finish(), c.failing_write < 0 ? EIO : 0);
    ::close(fd);
  }
}

TEST_F(WriteBehindTest, NoRoomAtAWriteOutIntoReservedSpaceIsAnIoFailure) {
  // A file system that reserved and then found no room after all (one that
  // copies on write may): the bytes were acknowledged, so no short count
  // can be answered any more.
  script.writes_left = 0;
  script.write_error = ENOSPC;
  const int fd = ::open((directory_ / "out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  WriteBehind behind(fd, 4096, 1 << 20, SCRIPTED);
  const std::byte bytes[100] = {};
  EXPECT_EQ(behind.offer(bytes, sizeof bytes), WriteBehind::Offer::Held);
  EXPECT_EQ(behind.finish(), EIO);
  ::close(fd);
}

// ---- In the host platform ---------------------------------------------

std::string dos_name(const fs::path& host_path) {
  std::string text = "C:" + host_path.string();
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return text;
}

// Creates `name` in `directory` through the platform and writes `bytes` in
// 512-byte DOS writes until one is short; the counts the writes answered.
std::vector<uint16_t> write_through_platform(PosixPlatform& platform, const fs::path& directory,
                                             const std::string& bytes, struct stat* before_close) {
  std::vector<uint16_t> answers;
  const DosResult<uint16_t> created = platform.create_file(dos_name(directory / "OUT.BIN"), 0);
  EXPECT_TRUE(created.ok());
  if (!created.ok()) return answers;
  for (std::size_t at = 0; at < bytes.size(); at += 512) {
    const auto count = static_cast<uint16_t>(std::min<std::size_t>(512, bytes.size() - at));
    const DosResult<uint16_t> written = platform.write_handle(
        created.value(), reinterpret_cast<const std::byte*>(bytes.data() + at), count);
    EXPECT_TRUE(written.ok());
    if (!written.ok()) break;
    answers.push_back(written.value());
    if (written.value() < count) break;
  }
  if (before_close != nullptr) ::fstat(created.value(), before_close);
  EXPECT_TRUE(platform.close_handle(created.value()).ok());
  return answers;
}

// The same writes straight to the file, as the host made them before it wrote
// behind.
std::vector<uint16_t> write_through_directly(const fs::path& path, const std::string& bytes) {
  std::vector<uint16_t> answers;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  for (std::size_t at = 0; at < bytes.size(); at += 512) {
    const std::size_t count = std::min<std::size_t>(512, bytes.size() - at);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t written = ::write(fd, bytes.data() + at + done, count - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    answers.push_back(static_cast<uint16_t>(done));
    if (done < count) break;
  }
  ::close(fd);
  return answers;
}

TEST_F(WriteBehindTest, OnASmallDiskTheHostFillsItExactlyAsWritingThrough) {
  // 16 KiB: the first reservation is refused. 1536 KiB: steps from 16 KiB
  // up are granted until one is refused, with a block held.
  for (const char* size : {"16k", "1536k"}) {
    SCOPED_TRACE(size);
    std::string why;
    const fs::path disk = tmpfs(size, &why);
    if (disk.empty()) GTEST_SKIP() << why;
    const std::string bytes = numbered_bytes(4 << 20);
    PosixPlatform platform;
    const std::vector<uint16_t> behind = write_through_platform(platform, disk, bytes, nullptr);
    const std::string held = contents_of(disk / "out.bin");
    fs::remove(disk / "out.bin");
    const std::vector<uint16_t> through = write_through_directly(disk / "out.bin", bytes);
    const std::string direct = contents_of(disk / "out.bin");
    EXPECT_EQ(behind, through);
    EXPECT_EQ(held.size(), direct.size());
    EXPECT_LT(held.size(), bytes.size());
    EXPECT_TRUE(held == direct) << "the bytes on the disk differ";
  }
}

TEST_F(WriteBehindTest, SpaceReservedBeyondTheEndIsGivenBackAtTheClose) {
  std::vector<std::pair<std::string, fs::path>> places = {{"the test's disk", directory_}};
  std::string why;
  const fs::path disk = tmpfs("8m", &why);
  if (!disk.empty()) places.emplace_back("tmpfs", disk);
  // Not a whole number of blocks or pages, so the last page is partly used.
  const std::string bytes = numbered_bytes(300 * 1000 + 17);
  for (const auto& [label, place] : places) {
    SCOPED_TRACE(label);
    PosixPlatform platform;
    struct stat open_status {};
    write_through_platform(platform, place, bytes, &open_status);
    struct stat status {};
    ASSERT_EQ(::stat((place / "out.bin").c_str(), &status), 0);
    EXPECT_EQ(contents_of(place / "out.bin"), bytes);
    // While open, more was held than the contents take; after the close,
    // only what they take (whole 4 KiB blocks), and at most one block more:
    // a file whose space came in several pieces may need a block of its own
    // to list them (ext4's extent tree), which st_blocks counts too.
    EXPECT_GE(open_status.st_blocks * 512, status.st_size + 64 * 1024);
    EXPECT_LE(status.st_blocks * 512, (status.st_size + 4095) / 4096 * 4096 + 4096);
  }
  if (disk.empty()) std::printf("skipped (tmpfs): %s\n", why.c_str());
}

TEST_F(WriteBehindTest, TheCutComesAfterTheHeldBytes) {
  PosixPlatform platform;
  const fs::path path = directory_ / "out.bin";
  {
    std::ofstream(path, std::ios::binary) << std::string(5000, 'o');
  }
  // Opened for writing over old contents: the bytes written before the cut
  // stay, what lies beyond them goes.
  const DosResult<uint16_t> opened = platform.open_file(dos_name(path), open_access::WRITE_ONLY);
  ASSERT_TRUE(opened.ok());
  const std::string bytes = numbered_bytes(1500);
  ASSERT_EQ(platform.write_handle(opened.value(), reinterpret_cast<const std::byte*>(bytes.data()),
                                  1500).value(), 1500);
  ASSERT_EQ(platform.write_handle(opened.value(), nullptr, 0).value(), 0);
  EXPECT_EQ(contents_of(path), bytes);
  ASSERT_TRUE(platform.close_handle(opened.value()).ok());
  EXPECT_EQ(contents_of(path), bytes);
}

TEST_F(WriteBehindTest, AFileSizeLimitCutsTheFileExactlyAsWritingThrough) {
  // Reserving does not meet the limit; the write-behind must stop short of
  // it by itself. 20,000 bytes: refused after the first step. 2.5 MiB:
  // several steps held.
  const std::string bytes = numbered_bytes(3 << 20);
  for (const rlim_t limit : {rlim_t{20000}, rlim_t{5} << 19}) {
    SCOPED_TRACE(limit);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limit) GTEST_SKIP() << "hard limit";
    struct rlimit lowered = saved;
    lowered.rlim_cur = limit;
    PosixPlatform platform;  // ignores SIGXFSZ, so the limit gives a short write
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    const std::vector<uint16_t> behind = write_through_platform(platform, directory_, bytes, nullptr);
    const std::string held = contents_of(directory_ / "out.bin");
    const std::vector<uint16_t> through = write_through_directly(directory_ / "out.bin", bytes);
    const std::string direct = contents_of(directory_ / "out.bin");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(behind, through);
    EXPECT_EQ(held.size(), limit);
    EXPECT_TRUE(held == direct) << "the bytes on the disk differ";
  }
}

TEST_F(WriteBehindTest, TheHostAnswersAFailedWriteOutAsAnIoErrorOnTheDisk) {
  const DosFault io_error = DosFault::critical(critical_error::GENERAL_FAILURE, false);
  const uint16_t io_error_extended = 0x13 + critical_error::GENERAL_FAILURE;
  const std::string block(512, 'b');
  const auto* bytes = reinterpret_cast<const std::byte*>(block.data());
  const int writes_to_fill = static_cast<int>(WriteBehind::BLOCK_SIZE / 512);

  struct Case {
    const char* label;
    int writes;  // DOS writes of 512 bytes before the cut or the close
    bool cut;
  };
  const Case cases[] = {
      {"at the write that finds the block full", writes_to_fill + 1, false},
      {"at the cut", 3, true},
      {"at the close", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    script = Script{};
    script.writes_left = 0;
    PosixPlatform platform;
    platform.set_write_behind_calls(SCRIPTED);
    const DosResult<uint16_t> created =
        platform.create_file(dos_name(directory_ / "OUT.BIN"), 0);
    ASSERT_TRUE(created.ok());
    const uint16_t handle = created.value();
    for (int i = 0; i < c.writes; ++i) {
      const DosResult<uint16_t> written = platform.write_handle(handle, bytes, 512);
      if (i < writes_to_fill) {
        ASSERT_TRUE(written.ok()) << "write " << i;
      } else {
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.fault(), io_error);
        EXPECT_EQ(platform.extended_error(), io_error_extended);
      }
    }
    if (c.cut) {
      const DosResult<uint16_t> cut = platform.write_handle(handle, nullptr, 0);
      ASSERT_FALSE(cut.ok());
      EXPECT_EQ(cut.fault(), io_error);
    }
    const DosStatus closed = platform.close_handle(handle);
    if (c.writes <= writes_to_fill && !c.cut) {
      ASSERT_FALSE(closed.ok());
      EXPECT_EQ(closed.fault(), io_error);
      EXPECT_EQ(platform.extended_error(), io_error_extended);
    } else {
      EXPECT_TRUE(closed.ok()) << "a failure is answered once";
    }
  }
}

TEST_F(WriteBehindTest, AWriteOutThatFailsAtTheProgramsEndMakesTheExitStatusNotZero) {
  // The program ends with the file still open: the last write-out happens
  // in terminate(), where no DOS call is left to answer it.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing write-out" : "write-out that succeeds");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      script = Script{};
      if (fails) script.writes_left = 0;
      PosixPlatform platform;
      platform.set_write_behind_calls(SCRIPTED);
      const DosResult<uint16_t> created =
          platform.create_file(dos_name(directory_ / "END.BIN"), 0);
      const std::byte bytes[100] = {};
      if (!created.ok() || !platform.write_handle(created.value(), bytes, 100).ok()) ::_exit(99);
      platform.terminate(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), fails ? 57 : 0) << "57: device I/O error";
    EXPECT_EQ(fs::file_size(directory_ / "end.bin"), fails ? 0u : 100u);
  }
}

TEST_F(WriteBehindTest, ASignalThatEndsTheProgramFindsTheHeldBytesWrittenOut) {
  const std::string bytes = numbered_bytes(100 * 512);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PosixPlatform platform;
      const DosResult<uint16_t> created =
          platform.create_file(dos_name(directory_ / "SIG.BIN"), 0);
      if (!created.ok()) ::_exit(99);
      for (std::size_t at = 0; at < bytes.size(); at += 512) {
        const auto* from = reinterpret_cast<const std::byte*>(bytes.data() + at);
        if (!platform.write_handle(created.value(), from, 512).ok()) ::_exit(98);
      }
      ::raise(signal_number);
      ::_exit(97);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(contents_of(directory_ / "sig.bin") == bytes);
    struct stat file {};
    ASSERT_EQ(::stat((directory_ / "sig.bin").c_str(), &file), 0);
    EXPECT_LE(file.st_blocks * 512, (file.st_size + 4095) / 4096 * 4096);
  }
}

}  // namespace
}  // namespace tandifex
