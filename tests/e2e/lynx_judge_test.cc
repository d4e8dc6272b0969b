// lynx as the judge of the output: its configuration page, LYNXCFG:, lists
// every setting it took from the file it was given, in the file's order. For
// a source and its stripped.cfg the lists must be the same, apart from the
// lines that name the file itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/run_command.h"

namespace tandifex::e2e {
namespace {

namespace fs = std::filesystem;

struct LynxView {
  std::vector<std::string> page;      // the whole dump, lines naming the file left out
  std::vector<std::string> settings;  // the settings it lists
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

class LynxJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("lynx")) GTEST_SKIP() << "lynx is not installed (Debian package lynx)";
    fs::create_directories(home_.path());
  }

  // What lynx makes of `config`: TERM=dumb and a home of its own, so that no
  // user setting and no terminal takes part; standard input is /dev/null and
  // a time limit stops it should it wait for anything.
  LynxView view_of(const fs::path& config) {
    const CommandResult run = run_command(
        {"lynx", "-nocolor", "-cfg=" + config.string(), "-dump", "-width=200", "LYNXCFG:"},
        config.parent_path(),
        {"TERM=dumb", "HOME=" + home_.path().string()},
        std::chrono::seconds(30));
    EXPECT_FALSE(run.timed_out) << "lynx did not finish on " << config;
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    LynxView view;
    const std::string directory = config.parent_path().string();
    bool in_settings = false;
    for (const std::string& line : split_lines(run.standard_output)) {
      if (line.find("primary configuration") != std::string::npos) {
        in_settings = true;
      } else if (line.starts_with("References")) {
        in_settings = false;
      } else if (in_settings && !trimmed(line).empty()) {
        view.settings.push_back(trimmed(line));
      }
      if (line.find(directory) == std::string::npos) view.page.push_back(line);
    }
    return view;
  }

  ScratchDir home_;
};

// Strips `source` in a scratch directory and has lynx read both files.
struct Judged {
  LynxView original;
  LynxView stripped;
  std::string output;
};

class JudgedRun : public LynxJudge {
 protected:
  Judged judge(const std::string& source) {
    write_file(job_ / "source.cfg", source);
    const RunResult run = run_tool(job_.path(), {"source.cfg"});
    EXPECT_EQ(run.exit_status, 0);
    Judged judged;
    judged.output = read_file(job_ / "stripped.cfg").value_or("");
    judged.original = view_of(job_ / "source.cfg");
    judged.stripped = view_of(job_ / "stripped.cfg");
    return judged;
  }

  ScratchDir job_;
};

TEST_F(JudgedRun, BundledSampleReadsTheSameAfterStripping) {
  const std::optional<std::string> sample = read_file(fs::path(TANDIFEX_SOURCE_DIR) / "examples/lynx386.cfg");
  ASSERT_TRUE(sample.has_value());
  const Judged judged = judge(*sample);

  EXPECT_EQ(judged.original.page, judged.stripped.page);
  EXPECT_EQ(judged.original.settings, judged.stripped.settings);
  // Every line the tool keeps from the sample is a setting that lynx takes:
  // the sample has no misspelt name and nothing lynx passes over.
  std::vector<std::string> kept;
  for (const std::string& line : split_lines(judged.output)) kept.push_back(trimmed(line));
  EXPECT_EQ(judged.stripped.settings, kept);
  EXPECT_GT(kept.size(), 30u);
  EXPECT_LT(judged.output.size() * 5, sample->size());
}

// A larger configuration in the shapes a hand-kept one takes: settings,
// commented-out defaults, comment blocks, blank lines, one- and two-byte
// lines, comments indented by a blank or a tab and lines of blanks (which
// the tool keeps and lynx passes over), indented settings and trailing
// blanks (which both keep), and the Ctrl-Z that DOS editors put at the end.
std::string generated_configuration(std::vector<std::string>& settings) {
  const std::vector<std::string> switches = {
      "GOTOBUFFER",    "SHOW_CURSOR",   "SET_COOKIES",   "ACCEPT_ALL_COOKIES", "USE_MOUSE",
      "TAGSOUP",       "NO_FROM_HEADER", "NO_FILE_REFERER", "MAKE_PSEUDO_ALTS_FOR_INLINES"};
  std::string text;
  auto line = [&text](const std::string& bytes) { text += bytes + "\r\n"; };
  auto setting = [&](const std::string& bytes) {
    line(bytes);
    settings.push_back(trimmed(bytes));
  };
  for (int block = 0; block < 120; ++block) {
    const std::string n = std::to_string(block);
    line("#====================================================================");
    line("# Block " + n + ": " + std::string(static_cast<std::size_t>(block % 50), '-'));
    line("#");
    line("");
    line("#SUFFIX:.d" + n + ":text/plain");
    setting("SUFFIX:.s" + n + ":text/plain");
    line(block % 2 == 0 ? " #indented comment " + n : "\t#tab-indented comment " + n);
    setting(switches[static_cast<std::size_t>(block) % switches.size()] + (block % 3 == 0 ? ":TRUE" : ":FALSE"));
    line(block % 4 == 0 ? "ok" : block % 4 == 1 ? "x" : block % 4 == 2 ? " " : "\t");
    line("   ");
    setting("  VIEWER:image/x-" + n + ":C:\\VIEW\\V" + n + ".EXE %s:NON_XWINDOWS");
    setting("ALERTSECS:" + std::to_string(block % 5) + "   ");
    line("#");
    line("##");
    if (block % 10 == 0) line("# " + std::string(700, '='));
    setting("COLOR:" + std::to_string(block % 8) + ":white:blue");
    line("");
  }
  text += '\x1a';
  return text;
}

TEST_F(JudgedRun, LargerConfigurationReadsTheSameAfterStripping) {
  std::vector<std::string> settings;
  const Judged judged = judge(generated_configuration(settings));

  EXPECT_EQ(judged.original.page, judged.stripped.page);
  EXPECT_EQ(judged.original.settings, judged.stripped.settings);
  // lynx read the whole file each time, not some prefix of it.
  EXPECT_EQ(judged.original.settings, settings);
}

// The tool reads DOS text. A file whose lines end in LF alone is one line
// to it, and one that begins with a comment is dropped whole; converting the
// line ends first (what unix2dos does) gives lynx the same settings again.
TEST_F(JudgedRun, LfOnlyFileMustBeConvertedFirst) {
  const std::string lines[] = {"# from a Linux machine", "STARTFILE:http://example.org/", "", "INFOSECS:1"};
  std::string unix_text;
  std::string dos_text;
  for (const std::string& text : lines) {
    unix_text += text + "\n";
    dos_text += text + "\r\n";
  }
  const Judged as_is = judge(unix_text);
  EXPECT_EQ(as_is.output, "");
  EXPECT_EQ(as_is.original.settings.size(), 2u);
  EXPECT_TRUE(as_is.stripped.settings.empty());

  const Judged converted = judge(dos_text);
  EXPECT_EQ(converted.output, "STARTFILE:http://example.org/\r\nINFOSECS:1\r\n");
  EXPECT_EQ(converted.original.settings, converted.stripped.settings);
  EXPECT_EQ(converted.stripped.settings.size(), 2u);
}

}  // namespace
}  // namespace tandifex::e2e
