// The host platform on real files, in a fresh directory that each test works
// in as its current directory.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/pseudo_terminal.h"

namespace tandifex {
namespace {

namespace fs = std::filesystem;

std::string upper_dos_path(const fs::path& host_path) {
  // The path must be absolute, as its first character is dropped unseen. "/tmp/Sub dir" gives
  // "TMP\\SUB DIR", and "/" gives "", which is how the current directory reads at the root.
  std::string text = host_path.string().substr(1);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return text;
}

// The expected side of the identity checks, taken straight from the system: device and inode
// together name a file, since an inode number alone can repeat on another file system.
std::optional<FileIdentity> identity_of_fd(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// Puts `replacement` in place of a standard descriptor until destroyed.
class StandardDescriptorSwap {
 public:
  StandardDescriptorSwap(int standard_fd, int replacement)
      : standard_fd_(standard_fd), saved_(::dup(standard_fd)) {
    // Text still buffered belongs to the old descriptor and must leave before dup2() puts the new
    // one there. Otherwise the test runner's own output would end up in the replacement, such as
    // the file that stands for the screen.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(replacement, standard_fd_);
  }
  // Restores the descriptor from the copy made at the start. The replacement stays the caller's to
  // close, and may be closed as soon as the swap exists, because dup2() made a descriptor of its
  // own.
  ~StandardDescriptorSwap() {
    ::dup2(saved_, standard_fd_);
    ::close(saved_);
  }
  // A copy would restore the descriptor a second time and close the same saved number twice, by
  // then perhaps someone else's.
  StandardDescriptorSwap(const StandardDescriptorSwap&) = delete;
  StandardDescriptorSwap& operator=(const StandardDescriptorSwap&) = delete;

 private:
  int standard_fd_;
  int saved_;
};

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the check that can end SetUp early, because TearDown runs even then and goes
    // back to this directory.
    previous_directory_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "tandifex_host_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // With links resolved, the root is spelled as the system reports the working directory, which
    // the tests of current_directory() compare it with.
    root_ = fs::canonical(pattern);
    fs::current_path(root_);
  }

  void TearDown() override {
    fs::current_path(previous_directory_);
    fs::remove_all(root_);
  }

  // The full DOS name, as resolution makes it, of a name in the test directory.
  std::string dos_name(const std::string& name) const {
    return "C:\\" + upper_dos_path(root_) + "\\" + name;
  }

  static void write_file(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }

  static std::string file_contents(const fs::path& path) {
    // A file that does not open reads as "", the same as an empty one. Where the difference
    // matters, the tests ask for its existence or size.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Reads from the handle's present position up to the read that gives 0 bytes. The handle stays
  // open and is the caller's to close.
  std::string read_all(uint16_t handle) {
    std::string contents;
    std::byte buffer[512];
    for (;;) {
      DosResult<uint16_t> got = platform_.read_handle(handle, buffer, sizeof buffer);
      EXPECT_TRUE(got.ok());
      if (!got.ok() || got.value() == 0) return contents;
      contents.append(reinterpret_cast<const char*>(buffer), got.value());
    }
  }

  DosResult<uint16_t> write_text(uint16_t handle, const std::string& text) {
    return platform_.write_handle(handle, reinterpret_cast<const std::byte*>(text.data()),
                                  static_cast<uint16_t>(text.size()));
  }

  fs::path root_;
  fs::path previous_directory_;
  PosixPlatform platform_;
};

TEST_F(PosixPlatformTest, MapsResolvedNamesOntoHostEntries) {
  // These files need a host file system that tells case apart: X.CFG and x.cfg have to be two
  // files. Byte order puts capitals first, 'X' being 58h and 'x' 78h.
  write_file("Mixed.Cfg", "mixed");
  write_file("longfilename", "long");
  write_file("X.CFG", "upper");  // both answer to X.CFG: the first in byte order wins
  write_file("x.cfg", "lower");
  // Nine letters without a dot split after the eighth, so "datafile1" has the form DATAFILE.1.
  write_file("datafile1", "second");  // both have the 8.3 form DATAFILE.1
  write_file("DATAFILE1", "first");
  write_file("a.cfg", "exact");  // a name match goes before an 8.3 match
  // In byte order this one comes before "a.cfg", so order alone would pick it for A.CFG. That
  // "exact" is read shows that the kind of match is settled first.
  write_file("A.CFGX", "short form");
  fs::create_directory("Sub");
  write_file("Sub/inner.txt", "inner");
  // The short form holds for directories on the way too: LongDire, then cto, gives LONGDIRE.CTO.
  fs::create_directory("LongDirectoryName");
  write_file("LongDirectoryName/f", "deep");

  struct Case {
    std::string name;  // in the test directory, unless it names its drive
    uint8_t access;
    std::string contents;  // what the opened file holds
    uint16_t error;        // or the refusal, when not 0
  };
  // Contents are compared for access 0 alone, so the row that opens for writing leaves them empty.
  // In a refusal, a name ending in a backslash still counts as the directory itself.
  const Case cases[] = {
      {"MIXED.CFG", 0, "mixed", 0},
      {"LONGFILE.NAM", 0, "long", 0},
      {"X.CFG", 0, "upper", 0},
      {"DATAFILE.1", 0, "first", 0},
      {"A.CFG", 0, "exact", 0},
      {"SUB\\INNER.TXT", 0, "inner", 0},
      {"SUB/INNER.TXT", 0, "inner", 0},
      {"LONGDIRE.CTO\\F", 0, "deep", 0},
      {"MIXED.CFG", 1, "", 0},
      {"NOSUCH.CFG", 0, "", dos_error::FILE_NOT_FOUND},
      {"NOSUCH.CFG", 1, "", dos_error::FILE_NOT_FOUND},
      {"SUB\\NOSUCH.CFG", 0, "", dos_error::FILE_NOT_FOUND},
      {"NOSUCH\\INNER.TXT", 0, "", dos_error::PATH_NOT_FOUND},
      {"MIXED.CFG\\X", 0, "", dos_error::PATH_NOT_FOUND},  // a file used as a directory
      {"SUB", 0, "", dos_error::ACCESS_DENIED},            // a directory opened as a file
      {"SUB", 1, "", dos_error::ACCESS_DENIED},
      {"SUB\\", 0, "", dos_error::ACCESS_DENIED},
      {"D:\\X.CFG", 0, "", dos_error::PATH_NOT_FOUND},  // no drive D:
  };
  for (const Case& c : cases) {
    std::string name = c.name.find(':') == std::string::npos ? dos_name(c.name) : c.name;
    SCOPED_TRACE(name + " for access " + std::to_string(c.access));
    DosResult<uint16_t> opened = platform_.open_file(name, c.access);
    if (c.error != 0) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.fault(), DosFault::refused(c.error));
      EXPECT_EQ(platform_.extended_error(), c.error);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.fault().code;
    // Handles are the host's descriptor numbers, and 0 to 2 are the standard ones.
    EXPECT_GE(opened.value(), 3);
    if (c.access == 0) {
      EXPECT_EQ(read_all(opened.value()), c.contents);
    }
    EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
  }
}

TEST_F(PosixPlatformTest, CreateNamesNewFilesInLowerCaseAndCutsExistingOnes) {
  DosResult<uint16_t> created = platform_.create_file(dos_name("NEW.CFG"), 0);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(write_text(created.value(), "abc").value(), 3);
  EXPECT_TRUE(platform_.close_handle(created.value()).ok());
  EXPECT_EQ(file_contents("new.cfg"), "abc");
  // A new file gets the lower-case name alone. The check for the capital one is needed because
  // both could exist side by side.
  EXPECT_FALSE(fs::exists(root_ / "NEW.CFG"));

  write_file("Old.Cfg", "old contents");
  created = platform_.create_file(dos_name("OLD.CFG"), 0);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(platform_.close_handle(created.value()).ok());
  // An existing file is found whatever its case and keeps its name: Old.Cfg is cut to 0 bytes and
  // no old.cfg appears beside it.
  EXPECT_EQ(fs::file_size(root_ / "Old.Cfg"), 0u);
  EXPECT_FALSE(fs::exists(root_ / "old.cfg"));

  fs::create_directory("Sub");
  created = platform_.create_file(dos_name("SUB\\IN.CFG"), 0);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(platform_.close_handle(created.value()).ok());
  EXPECT_TRUE(fs::exists(root_ / "Sub" / "in.cfg"));

  EXPECT_EQ(platform_.create_file(dos_name("NOSUCH\\X.CFG"), 0).fault(),
            DosFault::refused(dos_error::PATH_NOT_FOUND));
  EXPECT_EQ(platform_.create_file(dos_name("SUB"), 0).fault(),
            DosFault::refused(dos_error::ACCESS_DENIED));
  EXPECT_EQ(platform_.create_file("D:\\X.CFG", 0).fault(),
            DosFault::refused(dos_error::PATH_NOT_FOUND));
}

TEST_F(PosixPlatformTest, OpeningForWritingKeepsContentsUntilAZeroLengthWrite) {
  write_file("data.txt", "0123456789");
  DosResult<uint16_t> opened = platform_.open_file(dos_name("DATA.TXT"), open_access::WRITE_ONLY);
  ASSERT_TRUE(opened.ok());
  // Opening has cut nothing: the 10 bytes are still there. Two written bytes then leave the other
  // eight, "23456789", in place.
  EXPECT_EQ(fs::file_size(root_ / "data.txt"), 10u);
  EXPECT_EQ(write_text(opened.value(), "ab").value(), 2);
  EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
  EXPECT_EQ(file_contents("data.txt"), "ab23456789");

  opened = platform_.open_file(dos_name("DATA.TXT"), open_access::WRITE_ONLY);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(write_text(opened.value(), "AB").value(), 2);
  // With a count of 0 no bytes are looked at, so a null pointer will do. The position is 2, which
  // becomes the length.
  EXPECT_EQ(platform_.write_handle(opened.value(), nullptr, 0).value(), 0);
  // Read while the handle is still open, so the cut has to happen at the write and not at the
  // close.
  EXPECT_EQ(file_contents("data.txt"), "AB");
  EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
}

TEST_F(PosixPlatformTest, ReadOnlyFileIsRefusedForWriting) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which permission bits do not stop";
  }
  write_file("ro.cfg", "x");
  fs::permissions("ro.cfg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  DosResult<uint16_t> opened = platform_.open_file(dos_name("RO.CFG"), open_access::WRITE_ONLY);
  EXPECT_EQ(opened.fault(), DosFault::refused(dos_error::ACCESS_DENIED));
  EXPECT_EQ(platform_.extended_error(), dos_error::ACCESS_DENIED);
  // Creating would cut the file, so it needs the same permission as writing and is refused alike.
  EXPECT_EQ(platform_.create_file(dos_name("RO.CFG"), 0).fault(),
            DosFault::refused(dos_error::ACCESS_DENIED));
  opened = platform_.open_file(dos_name("RO.CFG"), open_access::READ_ONLY);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
}

TEST_F(PosixPlatformTest, FullDiskGivesAShortWrite) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  // An ordinary DOS path reaches the host's /dev/full, a device that opens for writing and then
  // answers writes with "no space left".
  DosResult<uint16_t> opened = platform_.open_file("C:\\DEV\\FULL", open_access::WRITE_ONLY);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(platform_.device_information(opened.value()).value(), device_info::CHARACTER_DEVICE);
  DosResult<uint16_t> written = write_text(opened.value(), "hello");
  // A full disk is no fault. The call succeeds and reports fewer bytes than asked, here 0 of 5, so
  // a caller has to compare the counts to notice.
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), 0);
  EXPECT_TRUE(platform_.write_handle(opened.value(), nullptr, 0).ok());
  EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
}

TEST_F(PosixPlatformTest, LinksToOneFileShareItsIdentity) {
  write_file("target", "t");
  write_file("other", "o");
  ASSERT_EQ(::link("target", "hardlink"), 0);
  ASSERT_EQ(::symlink("target", "symlink"), 0);
  std::vector<std::optional<FileIdentity>> identities;
  // A hard link is a second name of the same inode, and a symbolic link is followed when it is
  // opened, so the three open files are one. The files stay in place throughout, so no inode
  // number can be used again for OTHER.
  for (const char* name : {"TARGET", "HARDLINK", "SYMLINK", "OTHER"}) {
    DosResult<uint16_t> opened = platform_.open_file(dos_name(name), open_access::READ_ONLY);
    ASSERT_TRUE(opened.ok()) << name;
    identities.push_back(platform_.file_identity(opened.value()));
    EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
  }
  // Without a value here, the equal comparisons below would also hold for identities that are all
  // empty.
  ASSERT_TRUE(identities[0].has_value());
  EXPECT_EQ(identities[1], identities[0]);
  EXPECT_EQ(identities[2], identities[0]);
  EXPECT_NE(identities[3], identities[0]);
  EXPECT_EQ(platform_.file_identity(0xFFF0), std::nullopt);
}

TEST_F(PosixPlatformTest, DosDeviceNamesOpenHostDevices) {
  const uint16_t nul_information = device_info::CHARACTER_DEVICE | device_info::NUL_DEVICE;
  for (const std::string& name : {dos_name("NUL"), dos_name("nul.txt")}) {
    SCOPED_TRACE(name);
    DosResult<uint16_t> opened = platform_.open_file(name, open_access::WRITE_ONLY);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(platform_.device_information(opened.value()).value(), nul_information);
    EXPECT_EQ(write_text(opened.value(), "gone").value(), 4);
    EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
  }
  EXPECT_FALSE(fs::exists(root_ / "nul.txt"));

  // CON is standard input for reading and standard output for writing.
  struct Con {
    bool create;
    uint8_t access;
    int standard_fd;
  };
  // Creating CON is a way of opening it for writing, so it must lead to standard output just as
  // access 1 does. The access field is not used in that row.
  for (const Con& con : {Con{false, 0, 0}, Con{false, 1, 1}, Con{true, 1, 1}}) {
    SCOPED_TRACE(con.standard_fd);
    DosResult<uint16_t> opened = con.create ? platform_.create_file(dos_name("CON"), 0)
                                            : platform_.open_file(dos_name("CON"), con.access);
    ASSERT_TRUE(opened.ok());
    // CON gets a handle of its own instead of 0 or 1, so closing it leaves the standard descriptor
    // open for the rest of the run.
    EXPECT_GE(opened.value(), 3);
    EXPECT_EQ(platform_.file_identity(opened.value()), identity_of_fd(con.standard_fd));
    EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
  }

  // A serial port is the device its variable names; a missing one is no unit.
  const char* saved = std::getenv("TANDIFEX_COM1");
  // The text is copied because setenv() may make the pointer from getenv() stale. Afterwards the
  // pointer itself only tells whether the variable was set.
  std::string saved_value = saved != nullptr ? saved : "";
  ::setenv("TANDIFEX_COM1", (root_ / "no-such-port").c_str(), 1);
  // A port that is not there is reported as a critical error on a character device, not as a
  // refused file name.
  EXPECT_EQ(platform_.open_file(dos_name("COM1"), open_access::READ_ONLY).fault(),
            DosFault::critical(critical_error::UNKNOWN_UNIT, true));
  PseudoTerminal port;
  ASSERT_NO_FATAL_FAILURE(port.open());
  ::setenv("TANDIFEX_COM1", port.slave_path().c_str(), 1);
  // AUX leads to the port that TANDIFEX_COM1 names, so the two names share one setting.
  DosResult<uint16_t> opened = platform_.open_file(dos_name("AUX"), open_access::READ_ONLY);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(platform_.file_identity(opened.value()), identity_of_fd(port.slave()));
  EXPECT_TRUE(platform_.close_handle(opened.value()).ok());
  // A variable that was unset is removed again and not left as an empty string, which later code
  // could tell apart.
  if (saved != nullptr) {
    ::setenv("TANDIFEX_COM1", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TANDIFEX_COM1");
  }
}

TEST_F(PosixPlatformTest, CurrentDirectoryIsTheWorkingDirectoryInCapitals) {
  // This call counts drives from 1, with 0 for the current one, so 3 and 0 both mean C:.
  EXPECT_EQ(platform_.current_directory(3).value(), upper_dos_path(root_));
  EXPECT_EQ(platform_.current_directory(0).value(), upper_dos_path(root_));
  fs::create_directories("Sub dir/deeper");
  fs::current_path("Sub dir/deeper");
  // The space and names longer than eight letters come back whole, in capitals but not cut to
  // their 8.3 forms.
  EXPECT_EQ(platform_.current_directory(3).value(), upper_dos_path(root_) + "\\SUB DIR\\DEEPER");
  fs::current_path("/");
  EXPECT_EQ(platform_.current_directory(3).value(), "");
  EXPECT_EQ(platform_.current_directory(1).fault(), DosFault::refused(dos_error::INVALID_DRIVE));
  EXPECT_EQ(platform_.extended_error(), dos_error::INVALID_DRIVE);
  EXPECT_EQ(platform_.current_directory(4).fault(), DosFault::refused(dos_error::INVALID_DRIVE));
  // Here drives count from 0, so C: is 2, though it is 3 for current_directory().
  EXPECT_EQ(platform_.current_drive(), 2);
}

TEST_F(PosixPlatformTest, DeviceInformationTellsFilesDevicesAndTerminals) {
  write_file("file", "f");
  // These descriptors are opened behind the platform's back and handed to it as handles, so it has
  // to ask the system what they are.
  int file = ::open("file", O_RDONLY);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  int null = ::open("/dev/null", O_RDONLY);
  PseudoTerminal terminal;
  ASSERT_NO_FATAL_FAILURE(terminal.open());
  struct Case {
    const char* what;
    int fd;
    uint16_t information;
  };
  // 0x80 marks a character device and 0x04 NUL, together 0x84. The terminal has the two lowest
  // bits beside 0x80. A pipe answers 0, as a file does.
  const Case cases[] = {
      {"file", file, 0},
      {"pipe", pipe_ends[0], 0},
      {"/dev/null", null, 0x84},
      {"terminal", terminal.slave(), 0x83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DosResult<uint16_t> information = platform_.device_information(static_cast<uint16_t>(c.fd));
    ASSERT_TRUE(information.ok());
    EXPECT_EQ(information.value(), c.information);
    EXPECT_TRUE(platform_
                    .set_device_information(static_cast<uint16_t>(c.fd),
                                            (c.information & 0xFF) | device_info::RAW_MODE)
                    .ok());
  }
  // Closed without telling the platform, which must still find the numbers invalid. Nothing is
  // opened between here and the checks, as a new descriptor could take over the same number.
  for (int fd : {file, pipe_ends[0], pipe_ends[1], null}) ::close(fd);
  EXPECT_EQ(platform_.device_information(static_cast<uint16_t>(file)).fault(),
            DosFault::refused(dos_error::INVALID_HANDLE));
  EXPECT_EQ(platform_.set_device_information(static_cast<uint16_t>(file), 0).fault(),
            DosFault::refused(dos_error::INVALID_HANDLE));
  EXPECT_EQ(platform_.close_handle(static_cast<uint16_t>(file)).fault(),
            DosFault::refused(dos_error::INVALID_HANDLE));
}

// A handle the host opened answers what its descriptor is from the open:
// the same as asking the descriptor afresh (a duplicate of it, which the
// host did not open), apart from CON, which is a device whatever it reads.
TEST_F(PosixPlatformTest, HandlesTheHostOpenedAnswerAsTheirDescriptorsDo) {
  write_file("file", "f");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // The swap must come before the table, because the table's initialisers open CON and so take
  // whatever standard input is at that moment.
  const StandardDescriptorSwap input(STDIN_FILENO, pipe_ends[0]);
  struct Case {
    const char* what;
    DosResult<uint16_t> opened;
    uint16_t information;
    bool written;
  };
  // The five opens happen while the table is built, so the handles are open together, FILE among
  // them twice, for reading and for writing.
  Case cases[] = {
      {"file to read", platform_.open_file(dos_name("FILE"), open_access::READ_ONLY), 0, false},
      {"file to write", platform_.open_file(dos_name("FILE"), open_access::WRITE_ONLY), 0, true},
      {"file created", platform_.create_file(dos_name("NEW"), 0), 0, true},
      {"NUL", platform_.open_file(dos_name("NUL"), open_access::WRITE_ONLY), 0x84, true},
      {"CON from a pipe", platform_.open_file(dos_name("CON"), open_access::READ_ONLY), 0x80,
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.opened.ok());
    const uint16_t handle = c.opened.value();
    // The duplicate refers to the same open file, but under a number the platform has not seen, so
    // it has no remembered answer for it.
    const int duplicate = ::dup(handle);
    ASSERT_GE(duplicate, 0);
    const auto fresh = static_cast<uint16_t>(duplicate);
    EXPECT_EQ(platform_.device_information(handle).value(), c.information);
    // CON is left out of this comparison: its handle says device, while the bare descriptor behind
    // it is a pipe and would answer 0.
    if (c.information != 0x80) {
      EXPECT_EQ(platform_.device_information(handle).value(),
                platform_.device_information(fresh).value());
    }
    ASSERT_TRUE(platform_.file_identity(handle).has_value());
    EXPECT_EQ(platform_.file_identity(handle), identity_of_fd(duplicate));
    EXPECT_EQ(platform_.file_identity(handle), platform_.file_identity(fresh));
    // The cut: a file takes its length from its position, a device has none.
    if (c.written) {
      // Three bytes written from position 0 and then a cut there leave exactly "cut", both in the
      // file that held "f" and in the new one. On NUL the same zero-length write succeeds and
      // changes nothing.
      ASSERT_TRUE(write_text(handle, "cut").ok());
      EXPECT_EQ(platform_.write_handle(handle, nullptr, 0).value(), 0);
    }
    EXPECT_TRUE(platform_.close_handle(handle).ok());
    ::close(duplicate);
  }
  EXPECT_EQ(file_contents("file"), "cut");
  EXPECT_EQ(file_contents("new"), "cut");
  ::close(pipe_ends[1]);
  ::close(pipe_ends[0]);
}

// The terminal is only ever written in sequence: characters, CR LF for the
// next row, CR for the start of the row; moves elsewhere write nothing.
TEST_F(PosixPlatformTest, ScreenWritesTheTerminalInSequence) {
  int out = ::open("screen", O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  {
    // The inner block ends the swap before the file is read back, so the runner's later output
    // goes to the real standard output.
    StandardDescriptorSwap swap(STDOUT_FILENO, out);
    EXPECT_EQ(platform_.cursor().row, 0);
    EXPECT_EQ(platform_.cursor().column, 0);
    EXPECT_EQ(platform_.cursor().shape, 0x0607);
    // Writing moves the terminal on by itself, so the move to column 1 that follows finds it
    // already there and sends nothing.
    platform_.write_screen_cell(0, 0, 'A', 0x07);
    platform_.set_cursor_position(0, 1);
    platform_.write_screen_cell(0, 1, 'B', 0x07);
    platform_.set_cursor_position(0, 2);
    // The start of the next row is reached by CR LF. The scroll further down and the move after it
    // together give one more CR LF, although the row number stays 1.
    platform_.set_cursor_position(1, 0);
    platform_.write_screen_cell(1, 0, 'C', 0x07);
    platform_.scroll_up(0, 1, 0x07);
    platform_.set_cursor_position(1, 0);
    platform_.write_screen_cell(1, 0, 'D', 0x07);
    // After the 'D' the terminal is still in row 1, so a lone CR brings it to column 0. This is
    // why "D\rZ" ends the expected text.
    platform_.set_cursor_position(1, 0);
    platform_.set_cursor_shape(CURSOR_HIDDEN);
    platform_.set_cursor_position(5, 7);
    // The position asked for is remembered and reported even though the terminal was not moved
    // there. The shape below likewise still reads as before the cursor was hidden.
    EXPECT_EQ(platform_.cursor().row, 5);
    EXPECT_EQ(platform_.cursor().column, 7);
    EXPECT_EQ(platform_.cursor().shape, 0x0607);
    platform_.set_video_mode(3);
    platform_.direct_console_output('Z');
    VideoState video = platform_.video_state();
    EXPECT_EQ(video.mode, 3);
    // Standard output is a plain file here and has no window size, so the answer falls back to 80
    // by 25.
    EXPECT_EQ(video.columns, 80);
    EXPECT_EQ(video.rows, 25);
  }
  ::close(out);
  EXPECT_EQ(file_contents("screen"), "AB\r\nC\r\nD\rZ");
}

TEST_F(PosixPlatformTest, VideoStateFollowsTheTerminalSize) {
  PseudoTerminal terminal;
  ASSERT_NO_FATAL_FAILURE(terminal.open());
  struct Case {
    unsigned short columns, rows;
    uint8_t width, height;
  };
  // The width is one of two, 40 or 80: 60 columns are too few for 80 and give 40, while 132 give
  // 80. The height follows the terminal, and a size of 0 by 0 means unknown and gives 80 by 25.
  for (const Case& c :
       {Case{60, 30, 40, 30}, Case{80, 24, 80, 24}, Case{132, 50, 80, 50}, Case{0, 0, 80, 25}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    struct winsize size {};
    size.ws_col = c.columns;
    size.ws_row = c.rows;
    // Both ends of a pseudo-terminal share one size, so setting it on the master is what the
    // platform sees through the slave.
    ASSERT_EQ(::ioctl(terminal.master(), TIOCSWINSZ, &size), 0);
    StandardDescriptorSwap swap(STDOUT_FILENO, terminal.slave());
    VideoState video = platform_.video_state();
    EXPECT_EQ(video.mode, 3);
    EXPECT_EQ(video.columns, c.width);
    EXPECT_EQ(video.rows, c.height);
  }
}

TEST_F(PosixPlatformTest, KeyFromRedirectedInputIsItsNextByte) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // The byte waits in the pipe before the first key is asked for. The writing end is then closed,
  // since with it open the second read would wait for more instead of finding the end.
  ASSERT_EQ(::write(pipe_ends[1], "k", 1), 1);
  ::close(pipe_ends[1]);
  StandardDescriptorSwap swap(STDIN_FILENO, pipe_ends[0]);
  ::close(pipe_ends[0]);
  // The flush does not throw away redirected input: the waiting 'k' is still delivered.
  EXPECT_EQ(platform_.flush_and_read_key(), 'k');
  EXPECT_EQ(platform_.flush_and_read_key(), 0);  // end of the input
}

TEST_F(PosixPlatformTest, MemoryBlocksAreDistinctUntilFreed) {
  // Sizes count units of 16 bytes: 16 of them are 256 bytes, so index 255 below is the last one of
  // the block.
  DosResult<uint16_t> first = platform_.allocate_block(16);
  DosResult<uint16_t> second = platform_.allocate_block(1);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value(), second.value());
  ASSERT_NE(platform_.block_memory(first.value()), nullptr);
  platform_.block_memory(first.value())[255] = std::byte{1};
  EXPECT_TRUE(platform_.free_block(first.value()).ok());
  // A freed block has no memory any more, and freeing it again is refused instead of touching
  // another block.
  EXPECT_EQ(platform_.block_memory(first.value()), nullptr);
  EXPECT_EQ(platform_.free_block(first.value()).fault(),
            DosFault::refused(dos_error::INVALID_BLOCK));
  EXPECT_EQ(platform_.extended_error(), dos_error::INVALID_BLOCK);
  // F000h units are 983,040 bytes, more than the platform will give in one block.
  EXPECT_EQ(platform_.allocate_block(0xF000).fault(),
            DosFault::refused(dos_error::NOT_ENOUGH_MEMORY));
  // The second block is still valid after the first has gone, so each is freed on its own.
  EXPECT_TRUE(platform_.free_block(second.value()).ok());
}

TEST(HostErrors, ErrnoBecomesWhatDosAnswers) {
  using Op = HostOperation;
  auto refused = [](uint16_t code, uint16_t extended) {
    return HostErrorAnswer{false, DosFault::refused(code), extended};
  };
  auto critical = [](uint16_t code, bool on_character_device) {
    // The extended code of a critical error is its own code plus 13h: 0Ch gives 1Fh, 01h gives
    // 14h.
    return HostErrorAnswer{false, DosFault::critical(code, on_character_device),
                           static_cast<uint16_t>(0x13 + code)};
  };
  struct Case {
    const char* what;
    int error;
    HostErrorContext context;
    HostErrorAnswer answer;
  };
  // The errno alone does not settle the answer; the operation and its context do. ENOSPC on a
  // write is a full disk and no fault, but at an open it is refused with 52h behind it. EROFS is
  // refused at an open and a critical error on a write. ENOENT is 2 or 3 according to the flag
  // beside the operation.
  const Case cases[] = {
      {"missing file", ENOENT, {Op::Open, true}, refused(2, 2)},
      {"missing directory", ENOENT, {Op::Open, false}, refused(3, 3)},
      {"not a directory", ENOTDIR, {Op::Open, true}, refused(3, 3)},
      {"permission", EACCES, {Op::Open}, refused(5, 5)},
      {"not permitted", EPERM, {Op::Open}, refused(5, 5)},
      {"read-only file system at open", EROFS, {Op::Open}, refused(5, 5)},
      {"directory", EISDIR, {Op::Open}, refused(5, 5)},
      {"busy program", ETXTBSY, {Op::Open}, refused(5, 5)},
      {"no descriptors", EMFILE, {Op::Open}, refused(4, 4)},
      {"none in the system", ENFILE, {Op::Open}, refused(4, 4)},
      {"locked on read", EAGAIN, {Op::Read}, refused(5, 0x21)},
      {"locked on write", EWOULDBLOCK, {Op::Write}, refused(5, 0x21)},
      {"disk full", ENOSPC, {Op::Write}, HostErrorAnswer{true, DosFault{}, 0}},
      {"quota", EDQUOT, {Op::Write}, HostErrorAnswer{true, DosFault{}, 0}},
      {"no directory entry", ENOSPC, {Op::Open}, refused(5, 0x52)},
      {"read-only file system on write", EROFS, {Op::Write}, critical(0x00, false)},
      {"disk I/O", EIO, {Op::Read, false, false}, critical(0x0C, false)},
      {"device I/O", EIO, {Op::Write, false, true}, critical(0x0C, true)},
      {"no such device", ENXIO, {Op::Read, false, true}, critical(0x01, true)},
      {"missing port", ENOENT, {Op::OpenDevice}, critical(0x01, true)},
      {"port without driver", ENODEV, {Op::OpenDevice}, critical(0x01, true)},
      {"bad handle", EBADF, {Op::Other}, refused(6, 6)},
      {"broken pipe", EPIPE, {Op::Write}, refused(5, 5)},
      {"anything else", EINVAL, {Op::Read}, refused(5, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mapping is called directly with made-up errors, so cases that are hard to bring about on
    // a real host, such as a failing disk, are covered too.
    EXPECT_EQ(dos_answer_for_errno(c.error, c.context), c.answer);
  }
}

}  // namespace
}  // namespace tandifex
