// The Debian package: made by cpack from the build tree, unpacked into a
// scratch root with dpkg-deb, its files checked where Debian wants them,
// and the copy of the tool in it run for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/run_command.h"

namespace tandifex::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path BUILD_DIR = fs::path(TANDIFEX_BINARY).parent_path();
const fs::path SOURCE_DIR = TANDIFEX_SOURCE_DIR;

// A field of the package's control file, without its line end.
std::string field(const fs::path& deb, const std::string& name, const ScratchDir& work) {
  std::string value = run_command({"dpkg-deb", "-f", deb.string(), name}, work.path()).standard_output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// What a gzipped file holds; empty when it is missing or not gzip.
std::string gunzipped(const fs::path& file) {
  const CommandResult unpacked = run_command({"gzip", "-dc", file.string()}, file.parent_path());
  return unpacked.exit_status == 0 ? unpacked.standard_output : std::string();
}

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

TEST(Package, UnpackedPackageHoldsAWorkingToolItsManualPageAndItsDocuments) {
  if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed (Debian package dpkg)";
  ScratchDir work;
  std::string why_not;
  const fs::path deb = find_or_make_package(work, why_not);
  if (deb.empty()) GTEST_SKIP() << "no package to test: " << why_not;

  EXPECT_EQ(field(deb, "Package", work), "tandifex");
  EXPECT_NE(field(deb, "Depends", work).find("libc6"), std::string::npos) << field(deb, "Depends", work);

  const fs::path root = work / "root";
  const CommandResult unpacked = run_command({"dpkg-deb", "-x", deb.string(), root.string()}, work.path());
  ASSERT_EQ(unpacked.exit_status, 0) << unpacked.standard_error;

  // Debian's places and forms: the manual page and the changelog gzipped,
  // the licence as the copyright file.
  const std::string man_page = gunzipped(root / "usr/share/man/man1/tandifex.1.gz");
  EXPECT_TRUE(man_page.starts_with(".TH TANDIFEX 1")) << man_page.substr(0, 80);
  EXPECT_EQ(man_page, read_file(SOURCE_DIR / "man/tandifex.1").value_or("?"));
  EXPECT_FALSE(fs::exists(root / "usr/share/man/man1/tandifex.1"));

  const fs::path doc = root / "usr/share/doc/tandifex";
  const std::optional<std::string> copyright = read_file(doc / "copyright");
  ASSERT_TRUE(copyright.has_value()) << "no " << doc / "copyright";
  EXPECT_EQ(*copyright, read_file(SOURCE_DIR / "LICENSE").value_or("?"));
  EXPECT_NE(copyright->find("MIT License"), std::string::npos);
  EXPECT_NE(copyright->find("Copyright (c) 2026 the tandifex developers"), std::string::npos);

  // The changelog's newest entry is the packaged version.
  const std::string changelog = gunzipped(doc / "changelog.gz");
  const std::string version = field(deb, "Version", work);
  EXPECT_FALSE(version.empty());
  EXPECT_TRUE(changelog.starts_with("tandifex (" + version + ") ")) << changelog.substr(0, 80);

  // The project, not a person, maintains it.
  EXPECT_TRUE(field(deb, "Maintainer", work).starts_with("tandifex developers <"))
      << field(deb, "Maintainer", work);

  // Nothing in the package but these and the tool.
  const CommandResult listing = run_command({"dpkg-deb", "-c", deb.string()}, work.path());
  std::vector<std::string> files;
  std::istringstream lines(listing.standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("-")) files.push_back(line.substr(line.find("./")));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"./usr/bin/tandifex", "./usr/share/doc/tandifex/changelog.gz",
                                             "./usr/share/doc/tandifex/copyright",
                                             "./usr/share/man/man1/tandifex.1.gz"}));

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
  const CommandResult checked =
      run_command({"groff", "-man", "-ww", "-z", page.string()}, work.path());
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.standard_error, "");
  EXPECT_EQ(checked.standard_output, "");
}

// One row of an exit status table: "status|error|likely cause", markup gone.
std::vector<std::string> readme_exit_statuses() {
  const std::string readme = read_file(SOURCE_DIR / "README.md").value_or("");
  const std::size_t start = readme.find("## Exit status");
  const std::size_t end = readme.find("\n## ", start + 1);
  std::vector<std::string> rows;
  std::istringstream lines(readme.substr(start, end - start));
  for (std::string line; std::getline(lines, line);) {
    // "| 5 | Illegal function call | cause |"; the header and the rule start otherwise.
    if (line.size() < 3 || line[0] != '|' || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
    // Cells split at each bar that is not escaped, code marks dropped.
    std::vector<std::string> cells(1);
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cells.back() += '|';
        ++i;
      } else if (line[i] == '|') {
        cells.emplace_back();
      } else if (line[i] != '`') {
        cells.back() += line[i];
      }
    }
    cells.pop_back();  // after the closing bar
    std::string row;
    for (std::string& cell : cells) {
      const std::size_t first = cell.find_first_not_of(' ');
      cell = first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1);
      row += (row.empty() && &cell == &cells.front() ? "" : "|") + cell;
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> manual_exit_statuses() {
  const std::string page = read_file(SOURCE_DIR / "man/tandifex.1").value_or("");
  const std::size_t start = page.find(".SH EXIT STATUS");
  const std::size_t end = page.find("\n.SH ", start + 1);
  std::vector<std::string> rows;
  std::istringstream lines(page.substr(start, end - start));
  bool in_row = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == ".TP") {
      rows.emplace_back();
      in_row = true;
      continue;
    }
    if (line.starts_with(".")) {
      in_row = false;
      continue;
    }
    if (!in_row) continue;
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 3, "\\fB") == 0 || line.compare(i, 3, "\\fR") == 0) {
        i += 2;
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        text += line[i + 1] == 'e' ? '\\' : line[i + 1];  // \- and \e
        ++i;
      } else {
        text += line[i];
      }
    }
    std::string& row = rows.back();
    if (row.empty()) {
      // "5  Illegal function call", or "0" alone.
      const std::size_t gap = text.find("  ");
      row = gap == std::string::npos ? text + "|" : text.substr(0, gap) + "|" + text.substr(gap + 2);
      row += "|";
    } else {
      row += (row.back() == '|' ? "" : " ") + text;
    }
  }
  return rows;
}

TEST(ManualPage, ExitStatusTableIsTheReadmes) {
  const std::vector<std::string> readme = readme_exit_statuses();
  ASSERT_FALSE(readme.empty()) << "no exit status table in README.md";
  EXPECT_EQ(manual_exit_statuses(), readme);
}

}  // namespace
}  // namespace tandifex::e2e
