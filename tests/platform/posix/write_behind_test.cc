// The write-behind against writing through, with the host's answers scripted
// where a real disk cannot be made to give them, and its hooks in the host
// platform on real files (a small tmpfs, and ext4 and ext2 images, where the
// test may mount them).
#include "platform/posix/write_behind.h"
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

// Where a scripted call raises `signal_number` on itself.
enum class SignalAt {
  Nowhere,
  InReserve,     // reservation number `signal_call`, before it is made
  AfterReserve,  // reservation number `signal_call`, after it is granted
  InWrite,       // write-out call number `signal_call`, between two halves
};

// What the scripted host answers: reservations granted until `reserves_left`
// runs out, then refused with `refusal`; write-outs done until `writes_left`
// runs out, then failed with `write_error`.
struct Script {
  int reserves_left = 1000;
  int refusal = ENOSPC;
  int writes_left = 1000;
  int write_error = EIO;
  int reserves = 0;
  int writes = 0;
  int set_lengths = 0;
  SignalAt signal_at = SignalAt::Nowhere;
  int signal_call = 0;
  int signal_number = 0;
};
Script script;

void raise_if_scripted(SignalAt at, int call) {
  if (script.signal_at == at && script.signal_call == call) ::raise(script.signal_number);
}

const WriteBehind::HostCalls SCRIPTED = {
    [](int fd, off_t offset, off_t length) {
      ++script.reserves;
      raise_if_scripted(SignalAt::InReserve, script.reserves);
      if (script.reserves_left-- <= 0) {
        errno = script.refusal;
        return -1;
      }
      const int result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
      raise_if_scripted(SignalAt::AfterReserve, script.reserves);
      return result;
    },
    [](int fd, const void* from, std::size_t count) -> ssize_t {
      ++script.writes;
      if (script.writes_left-- <= 0) {
        errno = script.write_error;
        return -1;
      }
      if (script.signal_at == SignalAt::InWrite && script.signal_call == script.writes) {
        // Half the bytes, the signal, and a short count: the caller writes
        // the rest with a call of its own.
        const ssize_t half = ::write(fd, from, count / 2);
        ::raise(script.signal_number);
        return half;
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

  // A file system of `type` made by mkfs in an image file of `size` and
  // loop-mounted under the test directory, or an empty path with the reason
  // in `why` where that cannot be done here (it needs root, mkfs and loop
  // devices). Where the environment says the machine allows it
  // (TANDIFEX_LOOP_MOUNTS=required, as in CI), not being able to is a failure.
  fs::path loop_image(const std::string& type, const std::string& size, std::string* why,
                      const std::string& options = "loop") {
    const std::string name = "image" + std::to_string(mounts_.size());
    const fs::path image = directory_ / (name + ".img");
    const fs::path path = directory_ / name;
    fs::create_directory(path);
    const std::string make = "truncate -s " + size + " " + image.string() + " && mkfs." + type +
                             " -q -F " + image.string() + " >/dev/null 2>&1";
    const std::string mount =
        "mount -o " + options + " " + image.string() + " " + path.string() + " 2>&1";
    if (::geteuid() != 0) {
      *why = "loop mounts need root";
    } else if (std::system(make.c_str()) != 0) {
      *why = "mkfs." + type + " failed or is missing";
    } else if (std::system(mount.c_str()) != 0) {
      *why = "cannot loop-mount an image here";
    } else {
      mounts_.push_back(path);
      return path;
    }
    const char* required = std::getenv("TANDIFEX_LOOP_MOUNTS");
    if (required != nullptr && std::string(required) == "required") ADD_FAILURE() << *why;
    return {};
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
    // Where some space may have been reserved it is given back once, when
    // writing through begins, and not again at the finish.
    int set_lengths;
  };
  const Case cases[] = {
      {"no room at the first reservation", 0, ENOSPC, 1},
      {"the quota runs out after two steps", 2, EDQUOT, 1},
      {"the file system's size limit after one step", 1, EFBIG, 1},
      {"a file system that cannot reserve", 0, EOPNOTSUPP, 0},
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
    EXPECT_EQ(script.set_lengths, c.set_lengths);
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

// The host's own calls, with the reservations they granted counted.
int granted_reservations = 0;
const WriteBehind::HostCalls COUNTED = {
    [](int fd, off_t offset, off_t length) {
      const int result = WriteBehind::SYSTEM_CALLS.reserve(fd, offset, length);
      if (result == 0) ++granted_reservations;
      return result;
    },
    [](int fd, const void* from, std::size_t count) {
      return WriteBehind::SYSTEM_CALLS.write(fd, from, count);
    },
    [](int fd, off_t length) { return WriteBehind::SYSTEM_CALLS.set_length(fd, length); },
};

TEST_F(WriteBehindTest, OnASmallDiskTheHostFillsItExactlyAsWritingThrough) {
  // 16 KiB and 1536 KiB: too little room to reserve in at all. 72 MiB:
  // steps from 4 KiB up are granted until the room left is low, with a
  // block held, and the rest is written through.
  for (const char* size : {"16k", "1536k", "72m"}) {
    SCOPED_TRACE(size);
    std::string why;
    const fs::path disk = tmpfs(size, &why);
    if (disk.empty()) GTEST_SKIP() << why;
    const std::string bytes = numbered_bytes(80 << 20);
    PosixPlatform platform;
    platform.set_write_behind_calls(COUNTED);
    granted_reservations = 0;
    const std::vector<uint16_t> behind = write_through_platform(platform, disk, bytes, nullptr);
    EXPECT_EQ(granted_reservations > 0, std::string(size) == "72m");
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

TEST_F(WriteBehindTest, ANearlyFullFileSystemKeepsTheBytesWritingThroughKeeps) {
  // Reserving in steps where free space is scattered splits the file into
  // more pieces than writing through does, and on ext4 the list of the
  // pieces then takes a block of its own that data would have had: so where
  // room is short the host reserves nothing. Each disk is made twice alike:
  // one filled through the host, one by writing through.
  struct Case {
    const char* label;
    const char* type;
    const char* size;
    bool brim;  // filled with small files first, every other one removed
    // Without delayed allocation, blocks are taken as the writes come, so
    // that two runs that write alike fill alike; with it, how much fits
    // also depends on when the kernel happens to write back.
    const char* options;
  };
  const Case cases[] = {
      {"a small ext4", "ext4", "6M", false, "loop,nodelalloc"},
      {"ext4 filled to the brim, with holes", "ext4", "48M", true, "loop,nodelalloc"},
      {"a small ext2, which cannot reserve", "ext2", "6M", false, "loop"},
  };
  const std::string bytes = numbered_bytes(40 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::vector<uint16_t>> answers;
    std::vector<std::string> kept;
    for (const bool through : {false, true}) {
      std::string why;
      const fs::path disk = loop_image(c.type, c.size, &why, c.options);
      if (disk.empty()) GTEST_SKIP() << why;
      if (c.brim) {
        // Allocated at once (fallocate), not written back later, so that
        // both disks fill alike.
        for (int i = 0;; ++i) {
          const int pad = ::open((disk / ("pad" + std::to_string(i))).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ASSERT_GE(pad, 0);
          const bool fits = ::fallocate(pad, 0, 0, 64 * 1024) == 0;
          ::close(pad);
          if (!fits) break;
        }
        for (int i = 0; fs::exists(disk / ("pad" + std::to_string(i))); i += 2) {
          fs::remove(disk / ("pad" + std::to_string(i)));
        }
        // Both disks start alike only with nothing left to write back: ext4
        // counts dirty data's blocks at their worst until then.
        ::sync();
      }
      if (through) {
        answers.push_back(write_through_directly(disk / "out.bin", bytes));
      } else {
        PosixPlatform platform;
        platform.set_write_behind_calls(COUNTED);
        granted_reservations = 0;
        answers.push_back(write_through_platform(platform, disk, bytes, nullptr));
        EXPECT_EQ(granted_reservations, 0) << "space reserved where room was short";
      }
      kept.push_back(contents_of(disk / "out.bin"));
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(kept[0].size(), kept[1].size());
    EXPECT_GT(kept[0].size(), 0u);
    EXPECT_LT(kept[0].size(), bytes.size());
    EXPECT_TRUE(kept[0] == kept[1]) << "the bytes on the disk differ";
  }
}

TEST_F(WriteBehindTest, SpaceReservedBeyondTheEndIsGivenBackAtTheClose) {
  std::vector<std::pair<std::string, fs::path>> places = {{"the test's disk", directory_}};
  std::string why;
  const fs::path disk = tmpfs("128m", &why);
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

TEST_F(WriteBehindTest, TheHostHoldsEachOpenFilesWritesInItsOwnBlock) {
  PosixPlatform platform;
  auto create = [&](const char* name) {
    const DosResult<uint16_t> created = platform.create_file(dos_name(directory_ / name), 0);
    EXPECT_TRUE(created.ok());
    return created.value();
  };
  auto write = [&](uint16_t handle, const std::string& bytes, std::size_t at) {
    const auto count = static_cast<uint16_t>(std::min<std::size_t>(512, bytes.size() - at));
    EXPECT_EQ(platform.write_handle(handle, reinterpret_cast<const std::byte*>(bytes.data() + at),
                                    count).value(), count);
  };
  const std::string first = numbered_bytes(3000);
  const std::string second(2000, 's');
  const std::string third(1100, 't');
  const uint16_t a = create("a.bin");
  const uint16_t b = create("b.bin");
  // Writes to the two files in turn, then one file closed part-way and a
  // new one, which usually gets its handle, written: no write may land in
  // the block of the file that had the handle before.
  for (std::size_t at = 0; at < 2048; at += 512) {
    write(a, first, at);
    write(b, second, at);
  }
  ASSERT_TRUE(platform.close_handle(b).ok());
  const uint16_t c = create("c.bin");
  for (std::size_t at = 0; at < third.size(); at += 512) write(c, third, at);
  for (std::size_t at = 2048; at < first.size(); at += 512) write(a, first, at);
  ASSERT_TRUE(platform.close_handle(c).ok());
  ASSERT_TRUE(platform.close_handle(a).ok());
  EXPECT_EQ(contents_of(directory_ / "a.bin"), first);
  EXPECT_EQ(contents_of(directory_ / "b.bin"), second);
  EXPECT_EQ(contents_of(directory_ / "c.bin"), third);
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

namespace tandifex {
namespace {

// What a run of the platform in a child ended with: its wait status and the
// number of bytes the DOS writes were told were written.
struct ChildEnd {
  int status = 0;
  std::size_t acknowledged = 0;
};

// Writes `bytes` in 512-byte DOS writes to `path` through a platform using
// the scripted calls, in a child process, then ends it normally (exit 97)
// if nothing stopped it.
ChildEnd write_in_child(const fs::path& path, const std::string& bytes, const Script& with) {
  auto* acknowledged = static_cast<std::size_t*>(::mmap(
      nullptr, sizeof(std::size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  EXPECT_NE(acknowledged, MAP_FAILED);
  if (acknowledged == MAP_FAILED) return {};
  *acknowledged = 0;
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    script = with;
    PosixPlatform platform;
    platform.set_write_behind_calls(SCRIPTED);
    const DosResult<uint16_t> created = platform.create_file(dos_name(path), 0);
    if (!created.ok()) ::_exit(99);
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      const auto* from = reinterpret_cast<const std::byte*>(bytes.data() + at);
      if (!platform.write_handle(created.value(), from, 512).ok()) ::_exit(98);
      *acknowledged = at + 512;
    }
    if (!platform.close_handle(created.value()).ok()) ::_exit(96);
    ::_exit(97);
  }
  ChildEnd end;
  EXPECT_EQ(::waitpid(child, &end.status, 0), child);
  end.acknowledged = *acknowledged;
  ::munmap(acknowledged, sizeof(std::size_t));
  return end;
}

// The 4 KiB blocks a file of `size` bytes takes, at most: its data, and a
// block for the list of its pieces (ext4's extent index) where it has one.
off_t most_bytes_allocated(off_t size) {
  return (size + 4095) / 4096 * 4096 + 4096;
}

TEST_F(WriteBehindTest, ASignalWhereverItLandsFindsTheHeldBytesWrittenAndTheSpaceGivenBack) {
  // 1 MiB in 512-byte writes: blocks of 256 KiB, written out at the 513th,
  // 1025th, ... write; steps of 4 KiB doubling to 1 MiB, so the first
  // reservations come with bytes held.
  const std::string bytes = numbered_bytes(1 << 20);
  struct Case {
    const char* label;
    SignalAt at;
    int call;
    int signal_number;
  };
  const Case cases[] = {
      {"in the first reservation", SignalAt::InReserve, 1, SIGTERM},
      {"just after the first reservation", SignalAt::AfterReserve, 1, SIGHUP},
      {"in a reservation, with bytes held", SignalAt::InReserve, 4, SIGINT},
      {"just after a later reservation", SignalAt::AfterReserve, 5, SIGUSR1},
      {"in the first write-out", SignalAt::InWrite, 1, SIGTERM},
      {"in a later write-out", SignalAt::InWrite, 3, SIGALRM},
      {"in a write-out, a real-time signal", SignalAt::InWrite, 1, SIGRTMIN + 3},
      {"in a reservation, SIGXCPU", SignalAt::InReserve, 6, SIGXCPU},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script with;
    with.signal_at = c.at;
    with.signal_call = c.call;
    with.signal_number = c.signal_number;
    const fs::path path = directory_ / "sig.bin";
    const ChildEnd end = write_in_child(path, bytes, with);
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << WEXITSTATUS(end.status);
    EXPECT_EQ(WTERMSIG(end.status), c.signal_number);
    // Every byte acknowledged is on the disk, and nothing else.
    const std::string kept = contents_of(path);
    EXPECT_EQ(kept.size(), end.acknowledged);
    EXPECT_TRUE(kept == bytes.substr(0, kept.size())) << "the bytes on the disk differ";
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_LE(file.st_blocks * 512, most_bytes_allocated(file.st_size))
        << "the reservation was not given back";
    if (file.st_size == 0) {
      EXPECT_EQ(file.st_blocks, 0);
    }
    fs::remove(path);
  }
}

TEST_F(WriteBehindTest, ASignalTheCallerIgnoresStaysIgnored) {
  // As under nohup, or trap '' TERM: the run goes on to its end.
  const std::string bytes = numbered_bytes(300 * 1024);
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(signal_number, nullptr, &saved), 0);
    ::signal(signal_number, SIG_IGN);
    Script with;
    with.signal_at = SignalAt::InWrite;
    with.signal_call = 1;
    with.signal_number = signal_number;
    const ChildEnd end = write_in_child(directory_ / "ign.bin", bytes, with);
    ::sigaction(signal_number, &saved, nullptr);
    ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
    EXPECT_EQ(WEXITSTATUS(end.status), 97);
    EXPECT_TRUE(contents_of(directory_ / "ign.bin") == bytes);
  }
}

TEST_F(WriteBehindTest, TheHandlersAreInPlaceOnlyWhileBytesOrSpaceAreHeld) {
  const auto handler_of = [](int signal_number) {
    struct sigaction action {};
    ::sigaction(signal_number, nullptr, &action);
    return action.sa_handler;
  };
  PosixPlatform platform;
  const DosResult<uint16_t> created = platform.create_file(dos_name(directory_ / "H.BIN"), 0);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(handler_of(SIGTERM), SIG_DFL) << "a file made but not written costs nothing";
  // The faults keep what they had (a sanitizer's handlers, say).
  const auto segv = handler_of(SIGSEGV);
  const auto abrt = handler_of(SIGABRT);
  const std::byte bytes[512] = {};
  ASSERT_TRUE(platform.write_handle(created.value(), bytes, 512).ok());
  for (const int signal_number : {SIGTERM, SIGUSR2, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    EXPECT_NE(handler_of(signal_number), SIG_DFL) << signal_number;
  }
  // Left as they were: the faults, and what the platform ignores.
  EXPECT_EQ(handler_of(SIGSEGV), segv);
  EXPECT_EQ(handler_of(SIGABRT), abrt);
  EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);
  EXPECT_EQ(handler_of(SIGXFSZ), SIG_IGN);
  ASSERT_TRUE(platform.close_handle(created.value()).ok());
  for (const int signal_number : {SIGTERM, SIGUSR2, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    EXPECT_EQ(handler_of(signal_number), SIG_DFL) << signal_number;
  }
}

}  // namespace
}  // namespace tandifex
