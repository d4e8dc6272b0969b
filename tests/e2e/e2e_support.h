// Running the built tool for real: a scratch directory of its own, its exit
// status and what it wrote to standard output.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

struct RunResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string standard_output;
};

// Runs the tool in `directory` with `arguments`, standard input from
// `standard_input` (a file written for the purpose; /dev/null when empty),
// standard output captured through a file, so it is never a terminal. With
// `as_user`, the tool runs as that user (and group nogroup), which needs root.
inline RunResult run_tool(const fs::path& directory, const std::vector<std::string>& arguments,
                          const std::optional<std::string>& standard_input = std::nullopt,
                          const std::vector<std::string>& environment = {},
                          std::optional<uid_t> as_user = std::nullopt) {
  const fs::path output_path = directory.parent_path() / (directory.filename().string() + ".out");
  const fs::path input_path = directory.parent_path() / (directory.filename().string() + ".in");
  if (standard_input) write_file(input_path, *standard_input);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(standard_input ? input_path.c_str() : "/dev/null", O_RDONLY);
    const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    // The user changes before the directory, so that the tool finds its way
    // there with that user's rights.
    constexpr gid_t NOGROUP = 65534;
    if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 ||
                    ::setuid(*as_user) != 0)) {
      ::_exit(125);
    }
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TANDIFEX_BINARY));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(TANDIFEX_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  RunResult result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.standard_output = read_file(output_path).value_or("");
  std::error_code ignored;
  fs::remove(output_path, ignored);
  fs::remove(input_path, ignored);
  return result;
}

}  // namespace tandifex::e2e
