// Running programs from end-to-end tests: the built tool, a copy of it
// installed from the package, cpack, dpkg-deb, groff, lynx. Every run goes
// through run_program(): it runs in a directory of the test's choosing, with
// standard input from /dev/null or from given bytes, its standard output and
// standard error captured through pipes, and it is killed with everything it
// started when it takes longer than its time limit, so that a program
// waiting for a terminal or a port can never hang the suite.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tandifex::e2e {

struct CommandResult {
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
  // Why the program never started (a directory it could not enter, a user
  // it could not become, a program it could not execute); empty when it ran.
  std::string not_started;
};

struct RunOptions {
  // "NAME=value", replacing a setting of the same name in the test's own.
  std::vector<std::string> environment;
  // The bytes standard input reads, from a regular file; /dev/null when unset.
  std::optional<std::string> standard_input;
  // Runs the program as this user, group nogroup and no other groups; only
  // root may ask for it. The user changes before the directory, so that the
  // program finds its way there with that user's rights.
  std::optional<uid_t> as_user;
  // One resource limit (setrlimit) on the program, as a shell's ulimit sets
  // it: RLIMIT_FSIZE, RLIMIT_AS, ...
  struct ResourceLimit {
    int resource;
    rlim_t value;
  };
  std::optional<ResourceLimit> resource_limit;
  std::chrono::milliseconds limit = std::chrono::seconds(60);
};

// True when `program` is an executable file in one of the PATH directories.
inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

namespace detail {

inline std::vector<std::string> merged_environment(const std::vector<std::string>& added) {
  std::vector<std::string> merged;
  auto name_of = [](std::string_view setting) { return setting.substr(0, setting.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view setting(*entry);
    bool replaced = false;
    for (const std::string& addition : added)
      replaced = replaced || name_of(addition) == name_of(setting);
    if (!replaced) merged.emplace_back(setting);
  }
  merged.insert(merged.end(), added.begin(), added.end());
  return merged;
}

inline std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, between fork and exec: says why it cannot go on, through the
// pipe that exec would have closed, and ends.
[[noreturn]] inline void give_up(int report_fd, const char* what) {
  const int error = errno;
  const char* reason = std::strerror(error);
  [[maybe_unused]] ssize_t ignored = ::write(report_fd, what, std::strlen(what));
  ignored = ::write(report_fd, ": ", 2);
  ignored = ::write(report_fd, reason, std::strlen(reason));
  ::_exit(127);
}

}  // namespace detail

// Runs `arguments` (the program is looked up on PATH unless it holds a "/")
// in `directory`.
inline CommandResult run_program(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& directory,
                                 const RunOptions& options = {}) {
  CommandResult result;
  if (arguments.empty()) {
    result.not_started = "nothing to run";
    return result;
  }
  // Everything the child needs is made before the fork: between fork and
  // exec it only calls what is safe there.
  std::vector<std::string> argument_strings = arguments;
  std::vector<std::string> environment_strings = detail::merged_environment(options.environment);
  const std::vector<char*> argv = detail::pointers_to(argument_strings);
  const std::vector<char*> envp = detail::pointers_to(environment_strings);
  const std::string directory_text = directory.string();

  int input = -1;
  if (options.standard_input) {
    input = ::memfd_create("standard-input", MFD_CLOEXEC);
    const std::string& bytes = *options.standard_input;
    if (input < 0 ||
        ::write(input, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(input, 0, SEEK_SET) != 0) {
      result.not_started = std::string("cannot make standard input: ") + std::strerror(errno);
      if (input >= 0) ::close(input);
      return result;
    }
  } else {
    input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int report_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&input, &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report_pipe[0],
                    &report_pipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  };
  if (input < 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(report_pipe, O_CLOEXEC) != 0) {
    result.not_started = std::string("cannot make pipes: ") + std::strerror(errno);
    close_all();
    return result;
  }

  const pid_t child = ::fork();
  if (child == 0) {
    // Its own process group, so that a time-out takes its children too.
    ::setpgid(0, 0);
    if (::dup2(input, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
      detail::give_up(report_pipe[1], "cannot redirect");
    }
    constexpr gid_t NOGROUP = 65534;
    if (options.as_user && (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 ||
                            ::setuid(*options.as_user) != 0)) {
      detail::give_up(report_pipe[1], "cannot change the user");
    }
    if (::chdir(directory_text.c_str()) != 0)
      detail::give_up(report_pipe[1], "cannot enter the directory");
    // A shell's ulimit leaves SIGXFSZ at its default, whatever the test does.
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.resource_limit) {
      const struct rlimit bounds { options.resource_limit->value, options.resource_limit->value };
      if (::setrlimit(options.resource_limit->resource, &bounds) != 0) {
        detail::give_up(report_pipe[1], "cannot set the resource limit");
      }
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    detail::give_up(report_pipe[1], "cannot execute the program");
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(report_pipe[1]);
  out_pipe[1] = err_pipe[1] = report_pipe[1] = -1;
  if (child < 0) {
    result.not_started = std::string("cannot fork: ") + std::strerror(errno);
    close_all();
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  auto time_left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  auto kill_it = [&] {
    result.timed_out = true;
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  };
  pollfd watched[3] = {
      {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {report_pipe[0], POLLIN, 0}};
  std::string* into[3] = {&result.standard_output, &result.standard_error, &result.not_started};
  int open_pipes = 3;
  while (open_pipes > 0 && !result.timed_out) {
    const auto left = time_left();
    if (left.count() <= 0) {
      kill_it();
      break;
    }
    const int ready = ::poll(watched, 3, static_cast<int>(left.count()));
    if (ready < 0) continue;
    for (int i = 0; i < 3; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(watched[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(watched[i].fd);
        watched[i].fd = -1;
        --open_pipes;
      }
    }
  }
  out_pipe[0] = err_pipe[0] = report_pipe[0] = -1;
  for (pollfd& pipe_end : watched) {
    if (pipe_end.fd >= 0) ::close(pipe_end.fd);
  }
  ::close(input);

  // A program that closed its output may still be running: it gets what is
  // left of the time limit.
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, result.timed_out ? 0 : WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) break;
    if (ended == 0 && time_left().count() <= 0) kill_it();
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!result.timed_out && result.not_started.empty() && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  if (!result.timed_out && result.not_started.empty() && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// The common case: a program from PATH with a few settings added.
inline CommandResult run_command(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& directory,
                                 const std::vector<std::string>& environment = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  RunOptions options;
  options.environment = environment;
  options.limit = limit;
  return run_program(arguments, directory, options);
}

}  // namespace tandifex::e2e
