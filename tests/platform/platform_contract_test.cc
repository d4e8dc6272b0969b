// What every machine under the tool must answer alike: one typed suite run
// against PosixPlatform, on real files in a fresh directory, and against the
// simulated machine that all the other unit tests use. A rule shown here on
// one machine only would let the other drift from it unseen.
//
// Each machine is set up through a small fixture of its own. Names are laid
// out alike on both: a directory "x" holds the working directory "work",
// so that siblings of it ("Work", a file "WORK") can stand beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "support/simulated_machine.h"

#if !defined(_WIN32)
#include "platform/posix/posix_platform.h"
#endif

namespace tandifex {
namespace {

namespace fs = std::filesystem;


#if !defined(_WIN32)
// The host: a fresh directory under the system's temporary one, its x/work
// the process's working directory for the test.
std::string upper_case(std::string text) {
  for (char& c : text) {
    // The test is on ASCII letters alone, so no locale has a say and digits, dots and slashes pass
    // through. The sum is an int, hence the cast: 'c' - 'a' + 'A' is 'C'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One test's hold on the host. The working directory and standard input belong to the whole
// process, so the destructor undoes what the constructor and standard_input_from() changed, and
// two of these must not be alive at once.
class HostMachine {
 public:
  HostMachine() {
    previous_ = fs::current_path();
    // mkdtemp() writes the name it chose over the six X characters, so it needs a writable string.
    // A failure aborts, because a constructor cannot use the fatal ASSERT checks of GoogleTest.
    std::string pattern = (fs::temp_directory_path() / "tandifex_contract_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Symbolic links are resolved here. dos() builds its names from root_, and one test compares
    // such a name with the working directory the platform reports; a temporary directory reached
    // through a link would otherwise give two different paths.
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "x" / "work");
    fs::current_path(root_ / "x" / "work");
  }
  ~HostMachine() {
    // A lock taken in hold_elsewhere() lasts as long as its open file, so these closes are what
    // release it.
    for (int fd : held_) ::close(fd);
    if (saved_input_ >= 0) {
      ::dup2(saved_input_, STDIN_FILENO);
      ::close(saved_input_);
    }
    // The process leaves the directory before it is removed, so that what runs next starts from
    // one that exists.
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  Platform& platform() { return platform_; }

  // The full DOS name of `name`, a DOS name inside x ("WORK\\A.CFG").
  std::string dos(const std::string& name) const {
    // The leading '/' goes, as "C:\\" takes its place: /tmp/t_ab with the name "WORK\\A.CFG"
    // becomes C:\TMP\T_AB\X\WORK\A.CFG. The name itself is added unchanged, so a test can pass
    // lower case such as "WORK\\nul".
    std::string root = root_.string().substr(1);
    for (char& c : root) c = c == '/' ? '\\' : c;
    return "C:\\" + upper_case(root) + "\\X\\" + name;
  }

  // Files and directories inside x, as the host spells them ("work/a.cfg").
  void put(const std::string& path, const std::string& bytes) {
    // Parents are made on the way, which is how put("Work/lynx.cfg") also creates the sibling
    // directory. The stream below is a temporary: it is flushed and closed at the end of its
    // statement, so the bytes are in the file before the platform looks.
    fs::create_directories((root_ / "x" / path).parent_path());
    std::ofstream(root_ / "x" / path, std::ios::binary) << bytes;
  }
  void make_directory(const std::string& path) { fs::create_directories(root_ / "x" / path); }
  std::optional<std::string> bytes(const std::string& path) const {
    // This goes round the platform to the host's own file, with the case of the path kept. A file
    // that does not open gives nullopt, an empty one gives "", and the tests rely on the
    // difference.
    std::ifstream in(root_ / "x" / path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Another process has the file open: its lock on an open file of its own.
  void hold_elsewhere(const std::string& path, bool writing) {
    // An ordinary fcntl lock belongs to the process and would not stand in the way of this same
    // process. One set with F_OFD_SETLK belongs to the open file, so it conflicts with the
    // platform's own opens as a stranger's would. A write lock needs a descriptor open for writing
    // and a read lock one open for reading, hence the two modes.
    const int fd = ::open((root_ / "x" / path).c_str(), writing ? O_WRONLY : O_RDONLY);
    // The zeros matter: start 0 and length 0 cover the file to its end however long it grows, and
    // the process id must be 0 for this kind of lock.
    struct flock lock {};
    lock.l_type = static_cast<short>(writing ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) std::abort();
    held_.push_back(fd);
  }

  void standard_input_from(const std::string& path) {
    const int fd = ::open((root_ / "x" / path).c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    // The old standard input is kept aside for the destructor. Call this once per machine: a
    // second call would save the first replacement over it.
    saved_input_ = ::dup(STDIN_FILENO);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }

 private:
  fs::path root_;
  fs::path previous_;
  std::vector<int> held_;
  int saved_input_ = -1;
  // Built before the constructor's body runs, so while the old working directory is still current.
  // The tests therefore need a platform that looks the directory up when it is asked.
  PosixPlatform platform_;
};
#endif

// The simulated machine with the same layout on its drive C:.
class SimulatedHost {
 public:
  // The working directory is given in its stored case, as stored() spells it, while dos() asks in
  // capitals. The platform has to bring the two together, as on the host.
  SimulatedHost() { machine_.set_host_working_directory('C', "T\\x\\work"); }

  Platform& platform() { return machine_; }
  std::string dos(const std::string& name) const { return "C:\\T\\X\\" + name; }

  void put(const std::string& path, const std::string& bytes) {
    machine_.put_host_file(stored(path), bytes);
  }
  void make_directory(const std::string& path) { machine_.make_host_directory(stored(path)); }
  std::optional<std::string> bytes(const std::string& path) const {
    return machine_.file_bytes(stored(path));
  }
  void hold_elsewhere(const std::string& path, bool writing) {
    machine_.hold_by_other_process(stored(path), writing ? SimulatedMachine::OtherHolder::Writer
                                                         : SimulatedMachine::OtherHolder::Reader);
  }
  void standard_input_from(const std::string& path) {
    machine_.set_standard_input_file(stored(path));
  }

 private:
  // "work/a.cfg" becomes "C:\\T\\x\\work\\a.cfg". Case is left alone, so "work", "Work" and "WORK"
  // stay three separate entries.
  static std::string stored(std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    return "C:\\T\\x\\" + path;
  }
  SimulatedMachine machine_;
};

// GoogleTest builds a new fixture, and with it a new machine, for each test, so files, holds and
// handles do not carry over. The typed tests are templates deriving from this one, which is why
// they reach its members through this->.
template <typename Machine>
class PlatformContractTest : public ::testing::Test {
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
      // A read of 0 bytes is the end of the file, so contents of exactly 512 bytes take two reads.
      // A failed read leaves the loop rather than the function, so the handle is still closed.
      DosResult<uint16_t> got = platform().read_handle(opened.value(), buffer, sizeof buffer);
      EXPECT_TRUE(got.ok());
      if (!got.ok() || got.value() == 0) break;
      contents.append(reinterpret_cast<const char*>(buffer), got.value());
    }
    EXPECT_TRUE(platform().close_handle(opened.value()).ok());
    return contents;
  }

  // The count is 16 bits wide, so texts must stay below 65536 bytes. An empty text is a write of 0
  // bytes, which sets the file's length to its present position.
  DosResult<uint16_t> write_text(uint16_t handle, const std::string& text) {
    return platform().write_handle(handle, reinterpret_cast<const std::byte*>(text.data()),
                                   static_cast<uint16_t>(text.size()));
  }

  // Creates the name and writes `text` into it.
  void create_with(const std::string& dos_name, const std::string& text) {
    DosResult<uint16_t> created = platform().create_file(dos_name, 0);
    // A fatal check leaves this helper and not the test that called it: the failure is recorded
    // and the test goes on.
    ASSERT_TRUE(created.ok()) << created.fault().code;
    EXPECT_EQ(write_text(created.value(), text).value(), text.size());
    EXPECT_TRUE(platform().close_handle(created.value()).ok());
  }

  // The extended error is asked of the platform after the fault is in hand, so call this before
  // another platform call that could change it. The two codes are separate because they can
  // differ: a sharing violation on open is refused as ACCESS_DENIED.
  void expect_refused(const DosFault& fault, uint16_t code, uint16_t extended) {
    EXPECT_EQ(fault, DosFault::refused(code));
    EXPECT_EQ(platform().extended_error(), extended);
  }

  Machine machine_;
};

#if !defined(_WIN32)
using Machines = ::testing::Types<HostMachine, SimulatedHost>;
#else
using Machines = ::testing::Types<SimulatedHost>;
#endif
// Puts a readable name in place of the type's index in the test names. GoogleTest passes that
// index, which is not used.
class MachineNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, SimulatedHost> ? "Simulated" : "Host";
  }
};
TYPED_TEST_SUITE(PlatformContractTest, Machines, MachineNames);

TYPED_TEST(PlatformContractTest, FilesAreReadWrittenCreatedAndCut) {
  this->machine_.put("work/a.cfg", "abc");
  EXPECT_EQ(this->read_all(this->machine_.dos("WORK\\A.CFG")), "abc");

  this->create_with(this->machine_.dos("WORK\\NEW.CFG"), "first contents");
  EXPECT_EQ(this->read_all(this->machine_.dos("WORK\\NEW.CFG")), "first contents");

  // Opening for writing keeps the bytes until a write of 0 bytes sets the
  // length where the file stands.
  const std::string name = this->machine_.dos("WORK\\NEW.CFG");
  DosResult<uint16_t> opened = this->platform().open_file(name, open_access::WRITE_ONLY);
  ASSERT_TRUE(opened.ok());
  // A fresh open stands at position 0, so five bytes are replaced and the nine after them, "
  // contents", stay.
  EXPECT_EQ(this->write_text(opened.value(), "FIRST").value(), 5);
  EXPECT_TRUE(this->platform().close_handle(opened.value()).ok());
  EXPECT_EQ(this->read_all(name), "FIRST contents");
  opened = this->platform().open_file(name, open_access::WRITE_ONLY);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(this->write_text(opened.value(), "first").value(), 5);
  // The write before this left the position at 5, so the length becomes 5. Without this step the
  // file would read "first contents" again.
  EXPECT_EQ(this->write_text(opened.value(), "").value(), 0);
  EXPECT_TRUE(this->platform().close_handle(opened.value()).ok());
  EXPECT_EQ(this->read_all(name), "first");

  // Creating an existing file cuts it.
  this->create_with(this->machine_.dos("WORK\\A.CFG"), "");
  // Asked of the machine and not through the platform: "" shows a file that is still there with no
  // bytes in it.
  EXPECT_EQ(this->machine_.bytes("work/a.cfg"), "");
}

TYPED_TEST(PlatformContractTest, RefusalsAreDosAnswers) {
  this->machine_.put("work/a.cfg", "abc");
  this->machine_.make_directory("work/sub");
  struct Case {
    const char* name;  // inside x
    uint8_t access;
    uint16_t code;
  };
  // Which part of the name fails decides the code: a last component that is not there is
  // FILE_NOT_FOUND, a directory on the way that does not exist or is a file is PATH_NOT_FOUND.
  const Case cases[] = {
      {"WORK\\NOSUCH.CFG", open_access::READ_ONLY, dos_error::FILE_NOT_FOUND},
      {"WORK\\NOSUCH.CFG", open_access::WRITE_ONLY, dos_error::FILE_NOT_FOUND},
      {"WORK\\NODIR\\A.CFG", open_access::READ_ONLY, dos_error::PATH_NOT_FOUND},
      {"WORK\\A.CFG\\X", open_access::READ_ONLY, dos_error::PATH_NOT_FOUND},
      // DOS checks a device name's path before it opens the device.
      {"WORK\\NODIR\\NUL", open_access::WRITE_ONLY, dos_error::PATH_NOT_FOUND},
      {"WORK\\SUB", open_access::READ_ONLY, dos_error::ACCESS_DENIED},
      {"WORK\\A.CFG", 3, 0x0C},  // no such access code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosResult<uint16_t> opened = this->platform().open_file(this->machine_.dos(c.name), c.access);
    ASSERT_FALSE(opened.ok());
    this->expect_refused(opened.fault(), c.code, c.code);
  }
  // D: is a drive on neither machine. Opening a file there is a path not found, while asking for
  // its current directory, at the end of this test, is an invalid drive; that call counts drives
  // from 1, so 4 is D:.
  DosResult<uint16_t> on_no_drive = this->platform().open_file("D:\\A.CFG", open_access::READ_ONLY);
  ASSERT_FALSE(on_no_drive.ok());
  EXPECT_EQ(on_no_drive.fault(), DosFault::refused(dos_error::PATH_NOT_FOUND));
  DosResult<uint16_t> in_no_directory =
      this->platform().create_file(this->machine_.dos("WORK\\NODIR\\NEW.CFG"), 0);
  ASSERT_FALSE(in_no_directory.ok());
  this->expect_refused(in_no_directory.fault(), dos_error::PATH_NOT_FOUND,
                       dos_error::PATH_NOT_FOUND);
  EXPECT_EQ(this->platform().current_directory(4).fault(),
            DosFault::refused(dos_error::INVALID_DRIVE));
}

TYPED_TEST(PlatformContractTest, HandlesDoOnlyWhatTheyWereOpenedFor) {
  this->machine_.put("work/a.cfg", "abc");
  const std::string name = this->machine_.dos("WORK\\A.CFG");
  std::byte buffer[8];

  DosResult<uint16_t> writing = this->platform().open_file(name, open_access::WRITE_ONLY);
  ASSERT_TRUE(writing.ok());
  DosResult<uint16_t> read = this->platform().read_handle(writing.value(), buffer, sizeof buffer);
  ASSERT_FALSE(read.ok());
  this->expect_refused(read.fault(), dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
  EXPECT_TRUE(this->platform().close_handle(writing.value()).ok());

  DosResult<uint16_t> reading = this->platform().open_file(name, open_access::READ_ONLY);
  ASSERT_TRUE(reading.ok());
  DosResult<uint16_t> written = this->write_text(reading.value(), "x");
  ASSERT_FALSE(written.ok());
  this->expect_refused(written.fault(), dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
  // 44h/01h takes no high byte.
  DosStatus set = this->platform().set_device_information(reading.value(), 0x0120);
  ASSERT_FALSE(set.ok());
  this->expect_refused(set.fault(), 0x0D, 0x0D);
  EXPECT_EQ(
      this->platform().device_information(reading.value()).value() & device_info::CHARACTER_DEVICE,
      0);
  EXPECT_TRUE(this->platform().close_handle(reading.value()).ok());

  // Access code 2 reads and writes.
  DosResult<uint16_t> both = this->platform().open_file(name, 2);
  ASSERT_TRUE(both.ok()) << both.fault().code;
  // Eight bytes are asked for and three are there. Reads and writes share one position, now 3, so
  // the "d" lands behind "abc".
  EXPECT_EQ(this->platform().read_handle(both.value(), buffer, sizeof buffer).value(), 3);
  EXPECT_EQ(this->write_text(both.value(), "d").value(), 1);
  EXPECT_TRUE(this->platform().close_handle(both.value()).ok());
  EXPECT_EQ(this->machine_.bytes("work/a.cfg"), "abcd");

  EXPECT_EQ(this->platform().read_handle(0xFFF0, buffer, 1).fault(),
            DosFault::refused(dos_error::INVALID_HANDLE));
  EXPECT_EQ(this->platform().close_handle(0xFFF0).fault(),
            DosFault::refused(dos_error::INVALID_HANDLE));
}

TYPED_TEST(PlatformContractTest, NamesFollowTheRealWorkingDirectory) {
  // Beside the working directory "work": a directory "Work" and a file
  // "WORK", both of which a to z read without case would take for it.
  this->machine_.put("work/lynx.cfg", "the real one");
  this->machine_.put("Work/lynx.cfg", "a sibling");
  this->machine_.put("WORK", "a file");
  // In capitals the two directories and the file are the same name, so the platform can tell them
  // apart only by knowing which one is the working directory.
  EXPECT_EQ(this->read_all(this->machine_.dos("WORK\\LYNX.CFG")), "the real one");
  this->create_with(this->machine_.dos("WORK\\STRIPPED.CFG"), "kept");
  EXPECT_EQ(this->read_all(this->machine_.dos("WORK\\STRIPPED.CFG")), "kept");
  EXPECT_EQ(this->machine_.bytes("Work/lynx.cfg"), "a sibling");
  // Both spellings are tried, since a file created in the wrong directory could have been named in
  // either case.
  EXPECT_FALSE(this->machine_.bytes("Work/stripped.cfg").has_value());
  EXPECT_FALSE(this->machine_.bytes("Work/STRIPPED.CFG").has_value());
  EXPECT_EQ(this->machine_.bytes("WORK"), "a file");

  // 47h gives the working directory in capitals, below the root.
  DosResult<std::string> current = this->platform().current_directory(0);
  ASSERT_TRUE(current.ok());
  // The answer has neither drive nor outer backslashes. On the simulated machine it is
  // "T\\X\\WORK", which the added parts make into "C:\\T\\X\\WORK\\".
  EXPECT_EQ("C:\\" + current.value() + "\\", this->machine_.dos("WORK\\"));
}

TYPED_TEST(PlatformContractTest, AShortFormFindsFilesToReadNeverOnesToWrite) {
  // This name and the next have the same short form: "stripped.cfg~" loses the fourth character of
  // its extension, and "strippedcfg", having no dot, is split after eight characters. Both come
  // out as STRIPPED.CFG.
  this->machine_.put("work/stripped.cfg~", "an editor's backup");
  this->machine_.put("work/strippedcfg", "another file");
  this->machine_.put("work/x", "plain");
  this->machine_.put("work/abcdefgh", "eight");
  this->machine_.put("work/longfilename", "long");
  const std::string output = this->machine_.dos("WORK\\STRIPPED.CFG");

  EXPECT_EQ(this->read_all(output), "an editor's backup");
  // The same name that was just read is refused for writing, so that output meant for STRIPPED.CFG
  // cannot land in the backup.
  DosResult<uint16_t> writing = this->platform().open_file(output, open_access::WRITE_ONLY);
  ASSERT_FALSE(writing.ok());
  this->expect_refused(writing.fault(), dos_error::FILE_NOT_FOUND, dos_error::FILE_NOT_FOUND);
  this->create_with(output, "the output");
  EXPECT_EQ(this->machine_.bytes("work/stripped.cfg~"), "an editor's backup");
  EXPECT_EQ(this->machine_.bytes("work/strippedcfg"), "another file");
  // Now that a file of that very name exists, it goes before the short forms that answered
  // earlier.
  EXPECT_EQ(this->read_all(output), "the output");

  // A component that ends in a dot has no extension.
  EXPECT_EQ(this->read_all(this->machine_.dos("WORK\\X.")), "plain");
  EXPECT_EQ(this->read_all(this->machine_.dos("WORK\\ABCDEFGH.")), "eight");
  // The 12 letters of "longfilename" split into LONGFILE and NAM, and the last one is dropped.
  EXPECT_EQ(this->read_all(this->machine_.dos("WORK\\LONGFILE.NAM")), "long");
}

TYPED_TEST(PlatformContractTest, AFileOfAnyCaseIsWrittenUnderItsOwnName) {
  this->machine_.put("work/Stripped.Cfg", "old contents");
  // A name that differs in case alone counts as the file's own name and not as a short form, so it
  // may be opened for writing.
  DosResult<uint16_t> writing =
      this->platform().open_file(this->machine_.dos("WORK\\STRIPPED.CFG"), open_access::WRITE_ONLY);
  ASSERT_TRUE(writing.ok());
  EXPECT_EQ(this->write_text(writing.value(), "new").value(), 3);
  EXPECT_EQ(this->write_text(writing.value(), "").value(), 0);
  EXPECT_TRUE(this->platform().close_handle(writing.value()).ok());
  EXPECT_EQ(this->machine_.bytes("work/Stripped.Cfg"), "new");
}

TYPED_TEST(PlatformContractTest, AnotherProcessesHoldIsASharingViolation) {
  this->machine_.put("work/read.cfg", "being read");
  this->machine_.put("work/written.cfg", "being written");
  this->machine_.hold_elsewhere("work/read.cfg", false);
  this->machine_.hold_elsewhere("work/written.cfg", true);
  const std::string read = this->machine_.dos("WORK\\READ.CFG");
  const std::string written = this->machine_.dos("WORK\\WRITTEN.CFG");

  // A file another process reads may be read here too, not written.
  EXPECT_EQ(this->read_all(read), "being read");
  struct Refused {
    std::string name;
    bool create;
    uint8_t access;
  };
  // A reader elsewhere stops writing and creating; a writer elsewhere stops reading as well. The
  // access field is not used in the rows that create.
  for (const Refused& r :
       {Refused{read, false, open_access::WRITE_ONLY}, Refused{read, true, 0},
        Refused{written, false, open_access::READ_ONLY},
        Refused{written, false, open_access::WRITE_ONLY}, Refused{written, true, 0}}) {
    SCOPED_TRACE(r.name + (r.create ? " created" : " opened"));
    DosResult<uint16_t> opened = r.create ? this->platform().create_file(r.name, 0)
                                          : this->platform().open_file(r.name, r.access);
    ASSERT_FALSE(opened.ok());
    if (r.create) {
      // Creating meets it through the critical-error handler.
      EXPECT_EQ(opened.fault(), DosFault::critical(critical_error::GENERAL_FAILURE, false,
                                                   dos_error::SHARING_VIOLATION));
      EXPECT_EQ(this->platform().extended_error(), dos_error::SHARING_VIOLATION);
    } else {
      this->expect_refused(opened.fault(), dos_error::ACCESS_DENIED, dos_error::SHARING_VIOLATION);
    }
  }
  // The refused opens changed nothing.
  EXPECT_EQ(this->machine_.bytes("work/read.cfg"), "being read");
  EXPECT_EQ(this->machine_.bytes("work/written.cfg"), "being written");
}

TYPED_TEST(PlatformContractTest, OneProcesssOpensOfAFileNeverExcludeEachOther) {
  this->machine_.put("work/a.cfg", "abc");
  const std::string name = this->machine_.dos("WORK\\A.CFG");
  DosResult<uint16_t> reading = this->platform().open_file(name, open_access::READ_ONLY);
  DosResult<uint16_t> writing = this->platform().open_file(name, open_access::WRITE_ONLY);
  ASSERT_TRUE(reading.ok());
  ASSERT_TRUE(writing.ok()) << writing.fault().code;
  // Two names of one file give one identity, which is how the tool tells
  // that its output would be its source.
  EXPECT_EQ(this->platform().file_identity(reading.value()),
            this->platform().file_identity(writing.value()));
  // Two empty identities would compare equal too, so the check above proves something only
  // together with this one.
  ASSERT_TRUE(this->platform().file_identity(reading.value()).has_value());
  EXPECT_TRUE(this->platform().close_handle(writing.value()).ok());
  EXPECT_TRUE(this->platform().close_handle(reading.value()).ok());
}

TYPED_TEST(PlatformContractTest, DeviceNamesOpenDevicesInAnyDirectoryThatExists) {
  this->machine_.make_directory("work/sub");
  for (const char* name : {"WORK\\NUL", "WORK\\SUB\\NUL.CFG", "WORK\\nul"}) {
    SCOPED_TRACE(name);
    DosResult<uint16_t> opened =
        this->platform().open_file(this->machine_.dos(name), open_access::WRITE_ONLY);
    ASSERT_TRUE(opened.ok());
    // The whole word is compared, so no other bit may be set. An extension or lower case does not
    // stop NUL from being the device.
    EXPECT_EQ(this->platform().device_information(opened.value()).value(),
              device_info::CHARACTER_DEVICE | device_info::NUL_DEVICE);
    EXPECT_EQ(this->write_text(opened.value(), "gone").value(), 4);
    EXPECT_TRUE(this->platform().close_handle(opened.value()).ok());
  }
  EXPECT_FALSE(this->machine_.bytes("work/sub/nul.cfg").has_value());
}

TYPED_TEST(PlatformContractTest, ConReadFromAFileHasThatFilesIdentity) {
  this->machine_.put("work/in.cfg", "typed ahead");
  // The file must exist before it can be opened as standard input, and the redirection must stand
  // before CON is opened.
  this->machine_.standard_input_from("work/in.cfg");
  DosResult<uint16_t> file =
      this->platform().open_file(this->machine_.dos("WORK\\IN.CFG"), open_access::READ_ONLY);
  DosResult<uint16_t> con =
      this->platform().open_file(this->machine_.dos("WORK\\CON"), open_access::READ_ONLY);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(con.ok());
  // CON reports itself as a device although a plain file feeds it, so this bit alone would not
  // reveal the file.
  EXPECT_NE(
      this->platform().device_information(con.value()).value() & device_info::CHARACTER_DEVICE, 0);
  // So the tool can refuse to cut the file that stands behind CON.
  ASSERT_TRUE(this->platform().file_identity(con.value()).has_value());
  EXPECT_EQ(this->platform().file_identity(con.value()),
            this->platform().file_identity(file.value()));
  std::byte buffer[32];
  DosResult<uint16_t> got = this->platform().read_handle(con.value(), buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  // One read brings the 11 bytes there are, fewer than the 32 asked for.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), got.value()), "typed ahead");
  EXPECT_TRUE(this->platform().close_handle(con.value()).ok());
  EXPECT_TRUE(this->platform().close_handle(file.value()).ok());
}

}  // namespace
}  // namespace tandifex
