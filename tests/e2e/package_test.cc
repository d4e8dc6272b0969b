// The Debian package: made by cpack from the build tree, unpacked into a
// scratch root with dpkg-deb, and the copy of the tool in it run for real.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/e2e_support.h"
#include "e2e/run_command.h"

namespace tandifex::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path BUILD_DIR = fs::path(TANDIFEX_BINARY).parent_path();

fs::path first_deb_in(const fs::path& directory) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tandifex") && entry.path().extension() == ".deb") return entry.path();
  }
  return {};
}

// A package made now from the build tree, so that it holds the binary under
// test; one left in the build directory by `make package` when cpack is not
// there to make a fresh one.
fs::path find_or_make_package(const ScratchDir& work, std::string& why_not) {
  if (on_path("cpack") && fs::exists(BUILD_DIR / "CPackConfig.cmake")) {
    const fs::path out = work / "package";
    fs::create_directories(out);
    const CommandResult made = run_command(
        {"cpack", "--config", (BUILD_DIR / "CPackConfig.cmake").string(), "-B", out.string()},
        BUILD_DIR, {}, std::chrono::seconds(60));
    if (made.exit_status == 0) {
      if (fs::path deb = first_deb_in(out); !deb.empty()) return deb;
    }
    why_not = "cpack failed (status " + std::to_string(made.exit_status) +
              (made.timed_out ? ", timed out" : "") + "): " + made.standard_output + made.standard_error;
  } else {
    why_not = "cpack is not installed or the build has no CPackConfig.cmake";
  }
  if (fs::path deb = first_deb_in(BUILD_DIR); !deb.empty()) return deb;
  why_not += "; and no tandifex*.deb in " + BUILD_DIR.string() + " (make package)";
  return {};
}

TEST(Package, UnpackedPackageHoldsAWorkingToolAndItsManualPage) {
  if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed (Debian package dpkg)";
  ScratchDir work;
  std::string why_not;
  const fs::path deb = find_or_make_package(work, why_not);
  if (deb.empty()) GTEST_SKIP() << "no package to test: " << why_not;

  const CommandResult package_name = run_command({"dpkg-deb", "-f", deb.string(), "Package"}, work.path());
  EXPECT_EQ(package_name.standard_output, "tandifex\n");
  const CommandResult depends = run_command({"dpkg-deb", "-f", deb.string(), "Depends"}, work.path());
  EXPECT_NE(depends.standard_output.find("libc6"), std::string::npos) << depends.standard_output;

  const fs::path root = work / "root";
  const CommandResult unpacked = run_command({"dpkg-deb", "-x", deb.string(), root.string()}, work.path());
  ASSERT_EQ(unpacked.exit_status, 0) << unpacked.standard_error;

  const fs::path man_page = root / "usr/share/man/man1/tandifex.1";
  EXPECT_TRUE(fs::exists(man_page) || fs::exists(man_page.string() + ".gz"))
      << "no manual page under " << man_page.parent_path();
  if (fs::exists(man_page)) {
    EXPECT_TRUE(read_file(man_page).value_or("").starts_with(".TH TANDIFEX 1"));
  }

  const fs::path installed = root / "usr/bin/tandifex";
  ASSERT_TRUE(fs::exists(installed)) << "no usr/bin/tandifex in " << deb;

  // A comment, a kept line, an empty line, a two-byte line, three blanks,
  // a comment mark after a blank, and a last line without its line end.
  const fs::path job = work / "job";
  fs::create_directories(job);
  write_file(job / "lynx.cfg", "#c\r\nSTARTFILE:x\r\n\r\nxy\r\n   \r\n #x\r\nabc");
  const CommandResult stripped = run_command({installed.string(), "lynx.cfg"}, job);
  EXPECT_EQ(stripped.exit_status, 0);
  EXPECT_EQ(stripped.standard_output, "");
  EXPECT_EQ(read_file(job / "stripped.cfg"), "STARTFILE:x\r\n   \r\n #x\r\nabc\r\n");
  EXPECT_EQ(read_file(job / "lynx.cfg"), "#c\r\nSTARTFILE:x\r\n\r\nxy\r\n   \r\n #x\r\nabc");

  const CommandResult usage = run_command({installed.string()}, job);
  EXPECT_EQ(usage.exit_status, 0);
  EXPECT_EQ(usage.standard_output.size(), 242u);

  const CommandResult missing = run_command({installed.string(), "none.cfg"}, work.path());
  EXPECT_EQ(missing.exit_status, 53);
  EXPECT_FALSE(fs::exists(work / "stripped.cfg"));
}

TEST(ManualPage, GroffHasNothingToWarnAbout) {
  if (!on_path("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  const fs::path page = fs::path(TANDIFEX_SOURCE_DIR) / "man/tandifex.1";
  ScratchDir work;
  const CommandResult checked = run_command({"groff", "-man", "-ww", "-z", page.string()}, work.path());
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.standard_error, "");
  EXPECT_EQ(checked.standard_output, "");
}

}  // namespace
}  // namespace tandifex::e2e
