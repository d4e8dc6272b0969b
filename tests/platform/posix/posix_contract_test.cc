// The contract table on the POSIX host, on real files in a fresh directory,
// and the rules of the host's own spellings that the table cannot hold:
// siblings of the working directory that differ only in case, the 8.3 form
// of a long name, a file of any case written under its own name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "support/contract_check.h"

namespace tandifex {
namespace {

namespace fs = std::filesystem;

std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A fresh directory under the system's temporary one, its x/work the
// process's working directory for the test. Paths are as the host spells
// them ("work/a.cfg").
class PosixContractMachine final : public contract::Machine {
 public:
  PosixContractMachine() {
    previous_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "tandifex_contract_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "x" / "work");
    fs::current_path(root_ / "x" / "work");
    std::string root = root_.string().substr(1);
    for (char& c : root) c = c == '/' ? '\\' : c;
    prefix_ = "C:\\" + upper_case(root) + "\\X\\";
  }
  ~PosixContractMachine() override {
    for (int fd : held_) ::close(fd);
    if (saved_input_ >= 0) {
      ::dup2(saved_input_, STDIN_FILENO);
      ::close(saved_input_);
    }
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  PosixPlatform& platform() override { return platform_; }
  const char* dos_prefix() override { return prefix_.c_str(); }
  char missing_drive() override { return 'D'; }

  bool put_file(const char* path, const char* bytes) override {
    fs::create_directories((root_ / "x" / path).parent_path());
    std::ofstream(root_ / "x" / path, std::ios::binary) << bytes;
    return true;
  }
  bool make_directory(const char* path) override {
    fs::create_directories(root_ / "x" / path);
    return true;
  }
  // Another process has the file open: its lock on an open file of its own.
  bool hold_elsewhere(const char* path, bool writing) override {
    const int fd = ::open((root_ / "x" / path).c_str(), writing ? O_WRONLY : O_RDONLY);
    struct flock lock {};
    lock.l_type = static_cast<short>(writing ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    if (fd < 0) return false;
    held_.push_back(fd);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  bool standard_input_from(const char* path) override {
    const int fd = ::open((root_ / "x" / path).c_str(), O_RDONLY);
    if (fd < 0) return false;
    saved_input_ = ::dup(STDIN_FILENO);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
    return true;
  }
  bool file_holds(const char* path, const char* bytes) override {
    const std::optional<std::string> held = contents(path);
    return bytes == nullptr ? !held.has_value() : held == std::string(bytes);
  }

  std::optional<std::string> contents(const std::string& path) const {
    std::ifstream in(root_ / "x" / path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dos(const std::string& name) const { return prefix_ + name; }

 private:
  fs::path root_;
  fs::path previous_;
  std::string prefix_;
  std::vector<int> held_;
  int saved_input_ = -1;
  PosixPlatform platform_;
};

class PosixContractTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PosixContractTest, AnswersAsDos) {
  PosixContractMachine machine;
  contract::expect_case(GetParam(), machine, contract::machine::POSIX);
}

INSTANTIATE_TEST_SUITE_P(Contract, PosixContractTest, contract::every_case(), contract::case_name);

// ---- The host's spellings ----------------------------------------------------

class PosixSpellingsTest : public ::testing::Test {
 protected:
  Platform& platform() { return machine_.platform(); }

  // Everything the name holds, read 512 bytes at a time; nullopt when it
  // does not open for reading.
  std::optional<std::string> read_all(const std::string& dos_name) {
    DosResult<uint16_t> opened = platform().open_file(dos_name, open_access::READ_ONLY);
    if (!opened.ok()) return std::nullopt;
    std::string contents;
    std::byte buffer[512];
    for (;;) {
      DosResult<uint16_t> got = platform().read_handle(opened.value(), buffer, sizeof buffer);
      EXPECT_TRUE(got.ok());
      if (!got.ok() || got.value() == 0) break;
      contents.append(reinterpret_cast<const char*>(buffer), got.value());
    }
    EXPECT_TRUE(platform().close_handle(opened.value()).ok());
    return contents;
  }

  DosResult<uint16_t> write_text(uint16_t handle, const std::string& text) {
    return platform().write_handle(handle, reinterpret_cast<const std::byte*>(text.data()),
                                   static_cast<uint16_t>(text.size()));
  }

  // Creates the name and writes `text` into it.
  void create_with(const std::string& dos_name, const std::string& text) {
    DosResult<uint16_t> created = platform().create_file(dos_name, 0);
    ASSERT_TRUE(created.ok()) << created.fault().code;
    EXPECT_EQ(write_text(created.value(), text).value(), text.size());
    EXPECT_TRUE(platform().close_handle(created.value()).ok());
  }

  void put(const char* path, const char* bytes) { machine_.put_file(path, bytes); }
  std::optional<std::string> bytes(const std::string& path) const {
    return machine_.contents(path);
  }

  PosixContractMachine machine_;
};

TEST_F(PosixSpellingsTest, NamesFollowTheRealWorkingDirectory) {
  // Beside the working directory "work": a directory "Work" and a file
  // "WORK", both of which a to z read without case would take for it.
  put("work/lynx.cfg", "the real one");
  put("Work/lynx.cfg", "a sibling");
  put("WORK", "a file");
  EXPECT_EQ(read_all(machine_.dos("WORK\\LYNX.CFG")), "the real one");
  create_with(machine_.dos("WORK\\STRIPPED.CFG"), "kept");
  EXPECT_EQ(read_all(machine_.dos("WORK\\STRIPPED.CFG")), "kept");
  EXPECT_EQ(bytes("Work/lynx.cfg"), "a sibling");
  EXPECT_FALSE(bytes("Work/stripped.cfg").has_value());
  EXPECT_FALSE(bytes("Work/STRIPPED.CFG").has_value());
  EXPECT_EQ(bytes("WORK"), "a file");

  // 47h gives the working directory in capitals, below the root.
  DosResult<std::string> current = platform().current_directory(0);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ("C:\\" + current.value() + "\\", machine_.dos("WORK\\"));
}

TEST_F(PosixSpellingsTest, AShortFormFindsFilesToReadNeverOnesToWrite) {
  put("work/stripped.cfg~", "an editor's backup");
  put("work/strippedcfg", "another file");
  put("work/x", "plain");
  put("work/abcdefgh", "eight");
  put("work/longfilename", "long");
  const std::string output = machine_.dos("WORK\\STRIPPED.CFG");

  EXPECT_EQ(read_all(output), "an editor's backup");
  DosResult<uint16_t> writing = platform().open_file(output, open_access::WRITE_ONLY);
  ASSERT_FALSE(writing.ok());
  EXPECT_EQ(writing.fault(), DosFault::refused(dos_error::FILE_NOT_FOUND));
  EXPECT_EQ(platform().extended_error(), dos_error::FILE_NOT_FOUND);
  create_with(output, "the output");
  EXPECT_EQ(bytes("work/stripped.cfg~"), "an editor's backup");
  EXPECT_EQ(bytes("work/strippedcfg"), "another file");
  EXPECT_EQ(read_all(output), "the output");

  // A component that ends in a dot has no extension.
  EXPECT_EQ(read_all(machine_.dos("WORK\\X.")), "plain");
  EXPECT_EQ(read_all(machine_.dos("WORK\\ABCDEFGH.")), "eight");
  EXPECT_EQ(read_all(machine_.dos("WORK\\LONGFILE.NAM")), "long");
}

TEST_F(PosixSpellingsTest, AFileOfAnyCaseIsWrittenUnderItsOwnName) {
  put("work/Stripped.Cfg", "old contents");
  DosResult<uint16_t> writing =
      platform().open_file(machine_.dos("WORK\\STRIPPED.CFG"), open_access::WRITE_ONLY);
  ASSERT_TRUE(writing.ok());
  EXPECT_EQ(write_text(writing.value(), "new").value(), 3);
  EXPECT_EQ(write_text(writing.value(), "").value(), 0);
  EXPECT_TRUE(platform().close_handle(writing.value()).ok());
  EXPECT_EQ(bytes("work/Stripped.Cfg"), "new");
}

}  // namespace
}  // namespace tandifex
