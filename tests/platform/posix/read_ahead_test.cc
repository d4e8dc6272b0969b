// The read-ahead against plain reads of the same file, and its hook in the
// host platform.
#include "platform/posix/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/posix/posix_platform.h"

namespace tandifex {
namespace {

namespace fs = std::filesystem;

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "read_ahead_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::string make_file(const std::string& name, const std::string& bytes) {
    const fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path directory_;
};

// Bytes that show where each one came from.
std::string numbered_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

struct Reads {
  std::vector<ssize_t> counts;
  std::string bytes;
  bool operator==(const Reads&) const = default;
};

// Reads with the given request sizes, over and over, until two reads in a
// row have answered 0.
template <typename Read>
Reads read_all(const std::vector<std::size_t>& requests, Read read) {
  Reads reads;
  std::vector<std::byte> buffer(70000);
  int zeros = 0;
  for (std::size_t i = 0; zeros < 2; ++i) {
    const ssize_t got = read(buffer.data(), requests[i % requests.size()]);
    reads.counts.push_back(got);
    if (got <= 0) {
      ++zeros;
      continue;
    }
    reads.bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
  }
  return reads;
}

TEST_F(ReadAheadTest, GivesTheBytesAndCountsOfPlainReads) {
  struct Case {
    const char* label;
    std::size_t file_size;
    std::size_t block_size;
    std::vector<std::size_t> requests;
  };
  const Case cases[] = {
      {"DOS reads, file a whole number of blocks", 4096, 1024, {512}},
      {"DOS reads, short last block", 3 * 1024 + 300, 1024, {512}},
      {"reads across block ends", 10000, 1000, {512, 1, 7, 999, 1000, 1001}},
      {"reads larger than a block", 9000, 1000, {2500}},
      {"empty file", 0, 1024, {512}},
      {"default block, file larger than one",
       ReadAhead::BLOCK_SIZE * 2 + 777,
       ReadAhead::BLOCK_SIZE,
       {512}},
      // Past the first reads' sizes and every doubling up to the block's.
      {"default block, reads growing to it",
       (1 << 20) + 333,
       ReadAhead::BLOCK_SIZE,
       {512, 65536, 1, 40000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = make_file("data.bin", numbered_bytes(c.file_size));

    const int plain_fd = ::open(path.c_str(), O_RDONLY);
    const Reads plain = read_all(c.requests, [&](std::byte* into, std::size_t count) {
      return ::read(plain_fd, into, count);
    });
    ::close(plain_fd);

    const int fd = ::open(path.c_str(), O_RDONLY);
    ReadAhead ahead(fd, c.block_size);
    const Reads served = read_all(
        c.requests, [&](std::byte* into, std::size_t count) { return ahead.read(into, count); });
    ::close(fd);

    EXPECT_EQ(served.bytes.size(), c.file_size);
    EXPECT_EQ(served, plain);
  }
}

TEST_F(ReadAheadTest, AShortBlockIsNotTheEndAndReadsAfterTheEndGiveNothing) {
  // A pipe hands out what has been written so far, so the first block is
  // short while more is still to come; the reads see every byte all the same.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  ReadAhead ahead(ends[0], 1024);
  std::byte buffer[8];
  EXPECT_EQ(ahead.read(buffer, 2), 2);
  ASSERT_EQ(::write(ends[1], "defg", 4), 4);
  ::close(ends[1]);
  EXPECT_EQ(ahead.read(buffer, 8), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 5), "cdefg");
  EXPECT_EQ(ahead.read(buffer, 8), 0);
  EXPECT_EQ(ahead.read(buffer, 8), 0);
  ::close(ends[0]);
}

TEST_F(ReadAheadTest, AFailedReadAnswersLikeAPlainRead) {
  const int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ReadAhead ahead(fd, 1024);
  std::byte buffer[512];
  errno = 0;
  EXPECT_EQ(ahead.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EISDIR);
  ::close(fd);
}

// The DOS name of a host path on drive C:, whose root is the host's root.
std::string dos_name(const fs::path& host_path) {
  std::string text = "C:" + host_path.string();
  for (char& c : text) {
    c = c == '/' ? '\\' : ascii_upper(c);
  }
  return text;
}

TEST_F(ReadAheadTest, TheHostReadsEachOpenFileFromItsOwnReadAhead) {
  PosixPlatform platform;
  const std::string first = numbered_bytes(1300);
  const std::string second(700, 'z');
  make_file("first.cfg", first);
  make_file("second.cfg", second);

  auto read_through_dos = [&](uint16_t handle) {
    std::string bytes;
    std::byte buffer[512];
    for (;;) {
      const DosResult<uint16_t> got = platform.read_handle(handle, buffer, sizeof buffer);
      EXPECT_TRUE(got.ok());
      if (!got.ok() || got.value() == 0) return bytes;
      bytes.append(reinterpret_cast<const char*>(buffer), got.value());
    }
  };

  auto open = [&](const char* name) {
    return platform.open_file(dos_name(directory_ / name), open_access::READ_ONLY);
  };

  const DosResult<uint16_t> a = open("FIRST.CFG");
  ASSERT_TRUE(a.ok());
  std::byte buffer[512];
  ASSERT_TRUE(platform.read_handle(a.value(), buffer, sizeof buffer).ok());
  // Closed with most of its block unread; the next file opened usually gets
  // the same handle, and must not be served the rest of the old block.
  ASSERT_TRUE(platform.close_handle(a.value()).ok());

  const DosResult<uint16_t> b = open("SECOND.CFG");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(read_through_dos(b.value()), second);
  ASSERT_TRUE(platform.close_handle(b.value()).ok());

  const DosResult<uint16_t> again = open("FIRST.CFG");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read_through_dos(again.value()), first);
  ASSERT_TRUE(platform.close_handle(again.value()).ok());
}

// One-byte reads, as CON is read, turn about between a file the host reads
// ahead and a pipe it reads directly: each handle gets its own bytes, in
// order, whichever was read last; a closed handle is served nothing.
TEST_F(ReadAheadTest, OneByteReadsTakeEachHandlesOwnBytesWhicheverWasReadLast) {
  PosixPlatform platform;
  const std::string file_bytes = numbered_bytes(300);
  const std::string pipe_bytes(40, 'p');
  make_file("file.cfg", file_bytes);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], pipe_bytes.data(), pipe_bytes.size()),
            static_cast<ssize_t>(pipe_bytes.size()));
  ASSERT_EQ(::close(pipe_fds[1]), 0);
  const auto pipe_handle = static_cast<uint16_t>(pipe_fds[0]);

  const DosResult<uint16_t> file =
      platform.open_file(dos_name(directory_ / "FILE.CFG"), open_access::READ_ONLY);
  ASSERT_TRUE(file.ok());
  auto read_one = [&](uint16_t handle, std::string& into) {
    std::byte byte{};
    const DosResult<uint16_t> got = platform.read_handle(handle, &byte, 1);
    ASSERT_TRUE(got.ok());
    if (got.value() == 1) into += static_cast<char>(byte);
  };
  std::string from_file;
  std::string from_pipe;
  for (std::size_t i = 0; i < file_bytes.size() + 2; ++i) {
    read_one(file.value(), from_file);
    // Twice in a row from the pipe, the second after it was the last read.
    if (i % 3 == 0) {
      read_one(pipe_handle, from_pipe);
      read_one(pipe_handle, from_pipe);
    }
  }
  EXPECT_EQ(from_file, file_bytes);
  EXPECT_EQ(from_pipe, pipe_bytes.substr(0, from_pipe.size()));
  EXPECT_EQ(from_pipe.size(), pipe_bytes.size());

  // Closed with bytes left in its block: none of them is served after it.
  const DosResult<uint16_t> again =
      platform.open_file(dos_name(directory_ / "FILE.CFG"), open_access::READ_ONLY);
  ASSERT_TRUE(again.ok());
  std::string first;
  read_one(again.value(), first);
  EXPECT_EQ(first, file_bytes.substr(0, 1));
  ASSERT_TRUE(platform.close_handle(again.value()).ok());
  std::byte byte{};
  EXPECT_FALSE(platform.read_handle(again.value(), &byte, 1).ok());
  ASSERT_TRUE(platform.close_handle(file.value()).ok());
  ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace tandifex
