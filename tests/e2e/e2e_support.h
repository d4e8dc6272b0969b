// Running the built tool for real: a scratch directory of its own, its exit
// status and what it wrote to standard output, through run_program().
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_command.h"

namespace tandifex::e2e {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with everything in it at the end.
// Kept short, since the tool's resolved names are limited to 128 characters.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tdx.XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Kept lines of 100 bytes each (98 and CR LF), numbered so that a block in
// the wrong place shows.
inline std::string kept_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line = "SETTING_" + std::to_string(i) + ":";
    line.resize(98, 'v');
    text += line + "\r\n";
  }
  return text;
}

// What end_program reports when the disk fills at the last write-out.
inline const std::string DISK_FULL_REPORT =
    "\r\nDisk full in line 3000 of module TANDIFEX at address 0F3C:0033\r\n";

using RunResult = CommandResult;

// The tool as another user may run it. The build tree may lie where only
// its owner can enter (a clone in /root or in a mode-700 mktemp directory),
// so runs as another user take a copy in a scratch directory that everyone
// may enter, made once per test process.
inline const fs::path& tool_for_other_users() {
  static const fs::path copy = [] {
    static ScratchDir place;
    const fs::path target = place / "tandifex";
    std::error_code error;
    fs::copy_file(TANDIFEX_BINARY, target, fs::copy_options::overwrite_existing, error);
    if (error || ::chmod(place.path().c_str(), 0755) != 0 || ::chmod(target.c_str(), 0755) != 0) {
      return fs::path();
    }
    return target;
  }();
  return copy;
}

// Runs the tool in `directory` with `arguments`, standard input from
// `standard_input` (a regular file holding those bytes; /dev/null when
// unset), standard output and standard error through pipes, so never a
// terminal. With `as_user`, the tool runs as that user (and group nogroup)
// from its copy for other users; that needs root.
inline RunResult run_tool(const fs::path& directory, const std::vector<std::string>& arguments,
                          const std::optional<std::string>& standard_input = std::nullopt,
                          const std::vector<std::string>& environment = {},
                          std::optional<uid_t> as_user = std::nullopt) {
  RunOptions options;
  options.environment = environment;
  options.standard_input = standard_input;
  options.as_user = as_user;
  std::vector<std::string> argv = {as_user ? tool_for_other_users().string() : TANDIFEX_BINARY};
  if (argv.front().empty()) {
    RunResult result;
    result.not_started = "no copy of the tool for other users could be made";
    return result;
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, directory, options);
}

// Why the tool cannot be run as `user` here, or empty when it can: only root
// may switch users, and the user must reach the copy and a directory under
// /tmp. Tests that need it skip with this reason.
inline std::string why_not_as_user(uid_t user) {
  if (::geteuid() != 0)
    return "only root can run the tool as another user, and this is uid " +
           std::to_string(::geteuid());
  ScratchDir probe;
  if (::chmod(probe.path().c_str(), 0777) != 0) return "cannot open up a scratch directory";
  const RunResult usage = run_tool(probe.path(), {}, std::nullopt, {}, user);
  if (!usage.not_started.empty()) {
    return "the tool cannot run as uid " + std::to_string(user) + ": " + usage.not_started;
  }
  if (usage.exit_status != 0) {
    return "the tool run as uid " + std::to_string(user) + " ended with status " +
           std::to_string(usage.exit_status) + " where its usage screen gives 0";
  }
  return {};
}

}  // namespace tandifex::e2e
