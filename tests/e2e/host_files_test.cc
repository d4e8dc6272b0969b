// The built tool never touches a file the user did not name: it works in the
// real working directory, its output never lands on another file by an 8.3
// form nor through a link to a file that does not exist, two runs at once
// never both claim success, a file-size limit is a full disk, and a tight
// address space ends the run with a status, not an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace tandifex::e2e {
namespace {

const std::string SOURCE =
    "# lynx settings\r\nSTARTFILE:http://lynx.invalid/\r\n#\r\nCHARSET:cp437\r\n";
const std::string STRIPPED = "STARTFILE:http://lynx.invalid/\r\nCHARSET:cp437\r\n";


// Runs the tool in `directory` under one resource limit, as `ulimit` in a
// shell would set it.
CommandResult run_limited(const fs::path& directory, const std::vector<std::string>& arguments,
                          int resource, rlim_t limit) {
  RunOptions options;
  options.resource_limit = RunOptions::ResourceLimit{resource, limit};
  std::vector<std::string> argv = {TANDIFEX_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, directory, options);
}

// Holds a file as another run of the tool would: open, with an advisory
// lock on the open file, released when the object goes.
class HeldFile {
 public:
  HeldFile(const fs::path& path, bool writing) {
    fd_ = ::open(path.c_str(), writing ? O_WRONLY : O_RDONLY);
    struct flock lock {};
    lock.l_type = static_cast<short>(writing ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

TEST(HostFilesEndToEnd, TheWorkingDirectoryIsTheRealOneWhateverItsSiblings) {
  ScratchDir dir;
  fs::create_directories(dir / "work" / "sub");
  fs::create_directories(dir / "Work" / "sub");
  write_file(dir / "work" / "lynx.cfg", SOURCE);
  write_file(dir / "Work" / "lynx.cfg", "SIBLING:1\r\n");
  write_file(dir / "Work" / "stripped.cfg", "THE SIBLING'S OUTPUT\r\n");
  write_file(dir / "work" / "sub" / "lynx.cfg", SOURCE);
  write_file(dir / "Work" / "sub" / "lynx.cfg", "SIBLING:2\r\n");
  write_file(dir / "up.cfg", SOURCE);
  // A file whose name is the working directory's in capitals.
  fs::create_directories(dir / "proj");
  write_file(dir / "PROJ", "a file beside the directory\r\n");
  write_file(dir / "proj" / "lynx.cfg", SOURCE);

  struct Case {
    const char* label;
    fs::path directory;
    std::string source;
  };
  const std::string rooted =
      "\\" + (dir / "work" / "lynx.cfg").string().substr(1);  // "\tmp\tdx.X\work\lynx.cfg"
  const Case cases[] = {
      {"a plain name", dir / "work", "lynx.cfg"},
      {"a name below", dir / "work", "SUB\\LYNX.CFG"},
      {"a name above", dir / "work" / "sub", "..\\lynx.cfg"},
      {"a name one up and out", dir / "work", "..\\up.cfg"},
      {"a rooted name", dir / "work", rooted},
      {"beside a file of its name in capitals", dir / "proj", "lynx.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    fs::remove(c.directory / "stripped.cfg", ignored);
    const RunResult run = run_tool(c.directory, {c.source});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(read_file(c.directory / "stripped.cfg"), STRIPPED);
  }
  EXPECT_EQ(read_file(dir / "Work" / "stripped.cfg"), "THE SIBLING'S OUTPUT\r\n");
  EXPECT_FALSE(fs::exists(dir / "Work" / "sub" / "stripped.cfg"));
}

TEST(HostFilesEndToEnd, ADirectoryAboveThatCannotBeListedDoesNotStopARun) {
  ScratchDir dir;
  fs::create_directories(dir / "locked" / "work");
  write_file(dir / "locked" / "work" / "lynx.cfg", SOURCE);
  ::chmod((dir / "locked").c_str(), 0711);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "locked" / "work").c_str(), 0777);
  const bool as_nobody = ::geteuid() == 0;
  if (!as_nobody)
    GTEST_SKIP() << "only root can run the tool as a user that may not list a directory";
  const RunResult run = run_tool(dir / "locked" / "work", {"lynx.cfg"}, std::nullopt, {}, 65534);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(read_file(dir / "locked" / "work" / "stripped.cfg"), STRIPPED);
}

TEST(HostFilesEndToEnd, TheOutputNeverLandsOnAnotherFileByItsShortForm) {
  struct Case {
    const char* existing;  // a file in the directory before the run
    const char* output;    // where the output must be afterwards
  };
  const Case cases[] = {
      {"stripped.cfg~", "stripped.cfg"}, {"stripped.cfg-backup", "stripped.cfg"},
      {"strippedcfg", "stripped.cfg"},   {"STRIPPED.CFG", "STRIPPED.CFG"},
      {"Stripped.Cfg", "Stripped.Cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    ScratchDir dir;
    write_file(dir / "lynx.cfg", SOURCE);
    const std::string theirs = std::string("THE BYTES OF ") + c.existing + "\r\n";
    write_file(dir / c.existing, theirs);
    const RunResult run = run_tool(dir.path(), {"lynx.cfg"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / c.output), STRIPPED);
    if (std::string(c.existing) != c.output) {
      EXPECT_EQ(read_file(dir / c.existing), theirs);
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, std::string(c.existing) == c.output ? 2u : 3u);
  }
}

TEST(HostFilesEndToEnd, ALinkToAMissingFileIsRefusedAndNothingIsMade) {
  struct Case {
    const char* label;
    std::string target;  // relative to the scratch directory's "work"
    bool absolute;
  };
  const Case cases[] = {
      {"a missing file in a directory that exists", "../other/planted.txt", false},
      {"the same, by an absolute target", "other/planted.txt", true},
      {"a file in a directory that is missing", "../nodir/planted.txt", false},
      {"a link to a link to a missing file", "../other/chain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "other");
    fs::create_symlink(dir / "other" / "gone.txt", dir / "other" / "chain");
    write_file(dir / "work" / "lynx.cfg", SOURCE);
    const fs::path target = c.absolute ? dir / c.target : fs::path(c.target);
    fs::create_symlink(target, dir / "work" / "stripped.cfg");
    const RunResult run = run_tool(dir / "work", {"lynx.cfg"});
    EXPECT_EQ(run.exit_status, 75) << "refused as a create DOS may not make";
    EXPECT_EQ(run.signal, 0);
    // Nothing made anywhere: the link is as it was, and the places it
    // points to hold what they held.
    EXPECT_TRUE(fs::is_symlink(dir / "work" / "stripped.cfg"));
    EXPECT_EQ(fs::read_symlink(dir / "work" / "stripped.cfg"), target);
    EXPECT_FALSE(fs::exists(dir / "other" / "planted.txt"));
    EXPECT_FALSE(fs::exists(dir / "other" / "gone.txt"));
    EXPECT_FALSE(fs::exists(dir / "nodir"));
    std::vector<fs::path> work;
    for (const auto& entry : fs::directory_iterator(dir / "work")) work.push_back(entry.path());
    EXPECT_EQ(work.size(), 2u) << "only the source and the link";
  }
}

TEST(HostFilesEndToEnd, ALinkToAFileThatExistsIsWrittenThrough) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute target" : "relative target");
    ScratchDir dir;
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "other");
    write_file(dir / "other" / "kept.cfg", std::string(5000, 'o'));
    write_file(dir / "work" / "lynx.cfg", SOURCE);
    fs::create_symlink(absolute ? dir / "other" / "kept.cfg" : fs::path("../other/kept.cfg"),
                       dir / "work" / "stripped.cfg");
    const RunResult run = run_tool(dir / "work", {"lynx.cfg"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "work" / "stripped.cfg"));
    EXPECT_EQ(read_file(dir / "other" / "kept.cfg"), STRIPPED);
  }
}

TEST(HostFilesEndToEnd, AFileAnotherRunHoldsIsRefusedAndKeptAsItWas) {
  const std::string theirs = "ANOTHER RUN'S OUTPUT\r\n";
  struct Case {
    const char* label;
    const char* held;  // the file the other run holds
    bool writing;      // and how
  };
  const Case cases[] = {
      {"stripped.cfg being written", "stripped.cfg", true},
      {"stripped.cfg being read", "stripped.cfg", false},
      {"the source being written", "lynx.cfg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / "lynx.cfg", SOURCE);
    write_file(dir / "stripped.cfg", theirs);
    HeldFile other(dir / c.held, c.writing);
    ASSERT_TRUE(other.held());
    const RunResult run = run_tool(dir.path(), {"lynx.cfg"});
    EXPECT_EQ(run.exit_status, 70) << "Permission denied";
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(read_file(dir / "stripped.cfg"), theirs);
    EXPECT_EQ(read_file(dir / "lynx.cfg"), SOURCE);
  }
  // A source that another run only reads is read here too.
  ScratchDir dir;
  write_file(dir / "lynx.cfg", SOURCE);
  HeldFile reader(dir / "lynx.cfg", false);
  ASSERT_TRUE(reader.held());
  EXPECT_EQ(run_tool(dir.path(), {"lynx.cfg"}).exit_status, 0);
  EXPECT_EQ(read_file(dir / "stripped.cfg"), STRIPPED);
}

TEST(HostFilesEndToEnd, TwoRunsAtOnceNeverBothClaimAnotherOutput) {
  ScratchDir dir;
  // Large enough that the runs overlap: a few MiB of kept lines.
  const std::string source = "# settings\r\n" + kept_lines(40000);
  write_file(dir / "lynx.cfg", source);
  const std::string expected = source.substr(std::string("# settings\r\n").size());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::error_code ignored;
    fs::remove(dir / "stripped.cfg", ignored);
    RunResult first;
    std::thread other([&] { first = run_tool(dir.path(), {"lynx.cfg"}); });
    const RunResult second = run_tool(dir.path(), {"lynx.cfg"});
    other.join();
    SCOPED_TRACE(std::to_string(first.exit_status) + " and " + std::to_string(second.exit_status) +
                 first.standard_error + second.standard_error);
    for (int status : {first.exit_status, second.exit_status}) {
      EXPECT_TRUE(status == 0 || status == 70) << status;
    }
    EXPECT_TRUE(first.exit_status == 0 || second.exit_status == 0);
    EXPECT_EQ(read_file(dir / "stripped.cfg"), expected)
        << "whichever run won, stripped.cfg is its output";
  }
}

TEST(HostFilesEndToEnd, AFileSizeLimitIsAFullDisk) {
  struct Case {
    const char* label;
    std::string source;
    rlim_t limit;
    std::string shown;
    std::string line;  // on standard error
  };
  const Case cases[] = {
      // The copy loop meets the limit: a trapped error, nothing shown, and
      // the bytes that fitted; standard error says why.
      {"while copying", "# settings\r\n" + kept_lines(300), 1000, "",
       "tandifex: stripped.cfg: Disk full (run-time error 61)\n"},
      // The last write-out comes from end_program after the read past the
      // end, where nothing is trapped any more: the report says it, alone.
      {"at the last write-out", "# settings\r\n" + kept_lines(3) + "# end\r\n#\r\n", 100,
       DISK_FULL_REPORT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / "lynx.cfg", c.source);
    const CommandResult run = run_limited(dir.path(), {"lynx.cfg"}, RLIMIT_FSIZE, c.limit);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 61) << "Disk full";
    EXPECT_EQ(run.standard_output, c.shown);
    EXPECT_EQ(run.standard_error, c.line);
    EXPECT_EQ(read_file(dir / "stripped.cfg"),
              c.source.substr(std::string("# settings\r\n").size(), c.limit));
  }
}

TEST(HostFilesEndToEnd, DosNamesAsDosReadsThem) {
  ScratchDir dir;
  write_file(dir / "x", SOURCE);
  write_file(dir / "abcdefgh", SOURCE);
  struct Case {
    const char* source;
    int status;
    bool output;
  };
  const Case cases[] = {
      {"X.", 0, true},
      {"ABCDEFGH.", 0, true},
      {"NODIR\\NUL", 76, false},  // Path not found: DOS checks the path first
      {"NUL", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::error_code ignored;
    fs::remove(dir / "stripped.cfg", ignored);
    const RunResult run = run_tool(dir.path(), {c.source});
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(fs::exists(dir / "stripped.cfg"), c.output);
    if (c.output && std::string(c.source) != "NUL") {
      EXPECT_EQ(read_file(dir / "stripped.cfg"), STRIPPED);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "NODIR"));
}

TEST(HostFilesEndToEnd, ATightAddressSpaceEndsWithAStatusNeverAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "built with AddressSanitizer, which reserves far more address space than the "
                  "limits tried here";
#endif
  ScratchDir dir;
  write_file(dir / "lynx.cfg", "# settings\r\n" + kept_lines(200));
  // From far too little for the program to be loaded to plenty, in steps of
  // 32 KiB: across the range where start-up and the first allocations fail.
  std::size_t started = 0;
  for (rlim_t kib = 1024; kib <= 12 * 1024; kib += 32) {
    const CommandResult run = run_limited(dir.path(), {"lynx.cfg"}, RLIMIT_AS, kib * 1024);
    // Too little for the system's loader to map the program, or for the
    // test's own child to reach exec: the tool never ran.
    if (run.exit_status == 127 || !run.not_started.empty()) continue;
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    ++started;
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.standard_error, "");
    EXPECT_TRUE(run.exit_status == 0 || run.exit_status == 7 || run.exit_status == 14 ||
                run.exit_status == 255)
        << run.exit_status;
  }
  EXPECT_GT(started, 0u);
}

}  // namespace
}  // namespace tandifex::e2e
