#include "platform/posix/posix_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/ascii.h"

namespace tandifex {
namespace {

std::string lower_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_lower(c);
  return result;
}

std::string join_host_path(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// "X." is X: a component that ends in a dot has no extension.
std::string_view without_final_dot(std::string_view component) {
  if (component.size() > 1 && component.back() == '.' && component != "..") {
    component.remove_suffix(1);
  }
  return component;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find_first_of(separators);
    // Doubled separators are passed over, as the host passes over "//".
    if (at != 0 && !text.empty()) parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

enum class Match : uint8_t { WholeName, WholeNameOrShortForm };

struct Found {
  std::optional<std::string> name;
  int error = 0;  // listing the directory failed
};

// The entry of `directory` that `component` stands for.
Found find_entry(const std::string& directory, std::string_view component, Match match) {
  if (component.empty()) return {};
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    const int error = errno;
    // A directory that may be searched but not listed still lets an entry be
    // reached by the spelling it was typed in, or the one the tool creates.
    if (error == EACCES) {
      for (const std::string& spelling : {std::string(component), lower_case(component)}) {
        struct stat status {};
        if (::lstat(join_host_path(directory, spelling).c_str(), &status) == 0)
          return {spelling, 0};
      }
      return {};
    }
    return {std::nullopt, error};
  }
  std::optional<std::string> by_name;
  std::optional<std::string> by_short_form;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (same_in_capitals(entry_name, component)) {
      if (!by_name || entry_name < *by_name) by_name = std::string(entry_name);
    } else if (!by_name && match == Match::WholeNameOrShortForm &&
               ascii_upper(entry_name.front()) == component.front()) {
      // An 8.3 form starts with the entry's first byte upper-cased: only
      // such an entry's form is worth making.
      std::optional<std::string> form = short_name_form(entry_name);
      if (form && *form == component && (!by_short_form || entry_name < *by_short_form)) {
        by_short_form = std::string(entry_name);
      }
    }
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return {std::nullopt, error};
  return {by_name ? by_name : by_short_form, 0};
}

HostName failure(int error, bool at_last_component) {
  HostName name;
  name.error = error;
  name.at_last_component = at_last_component;
  return name;
}

HostName walk(std::string_view dos_name, NameUse use, std::string_view working_directory) {
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    if (ascii_upper(dos_name[0]) != 'C') return failure(ENOENT, false);
    dos_name.remove_prefix(2);
  }
  const bool rooted = !dos_name.empty() && (dos_name.front() == '\\' || dos_name.front() == '/');
  const bool names_directory =
      dos_name.empty() || dos_name.back() == '\\' || dos_name.back() == '/';
  std::vector<std::string_view> components = split(dos_name, "\\/");
  std::string_view last;
  if (!names_directory && !components.empty()) {
    last = components.back();
    components.pop_back();
  }

  // The working directory is followed only by a name that starts at the root.
  const std::vector<std::string_view> working =
      rooted ? split(working_directory, "/") : std::vector<std::string_view>{};
  std::size_t depth = 0;
  bool following = true;
  // Answers the real directory of the working directory's path that
  // `component` stands for at this depth, if it does.
  // A typed name may reach one of them by its 8.3 form.
  auto follow = [&](std::string_view component) -> std::optional<std::string_view> {
    if (following && depth < working.size() &&
        (same_in_capitals(working[depth], component) ||
         short_name_form(working[depth]) == std::optional<std::string>(component))) {
      return working[depth++];
    }
    following = false;
    return std::nullopt;
  };

  std::string host = rooted ? "/" : ".";
  for (std::string_view typed : components) {
    const std::string_view component = without_final_dot(typed);
    if (std::optional<std::string_view> real = follow(component)) {
      host = join_host_path(host, *real);
      continue;
    }
    Found found = find_entry(host, component, Match::WholeNameOrShortForm);
    if (found.error != 0) return failure(found.error, false);
    if (!found.name) return failure(ENOENT, false);
    host = join_host_path(host, *found.name);
    struct stat status {};
    if (::stat(host.c_str(), &status) != 0) return failure(errno, false);
    if (!S_ISDIR(status.st_mode)) return failure(ENOTDIR, false);
  }

  HostName result;
  if (last.empty()) {
    result.path = std::move(host);
    return result;
  }
  if (DosDevice device{}; is_dos_device_name(last, &device)) {
    result.device = device;
    result.path = std::move(host);
    return result;
  }
  const std::string_view component = without_final_dot(last);
  if (std::optional<std::string_view> real = follow(component)) {
    result.path = join_host_path(host, *real);
    return result;
  }
  Found found = find_entry(host, component,
                           use == NameUse::Read ? Match::WholeNameOrShortForm : Match::WholeName);
  if (found.error != 0) return failure(found.error, true);
  if (!found.name) {
    if (use != NameUse::Create) return failure(ENOENT, true);
    // A new file gets the name in lower case, as files are usually named on
    // the host.
    found.name = lower_case(component);
  }
  result.path = join_host_path(host, *found.name);
  return result;
}

}  // namespace

HostName map_dos_name(std::string_view dos_name, NameUse use, std::string_view working_directory) {
  try {
    return walk(dos_name, use, working_directory);
  } catch (const std::bad_alloc&) {
    return failure(ENOMEM, false);
  }
}

std::string host_device_path(DosDevice device) {
  auto from_environment = [](const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return std::string(value != nullptr && *value != '\0' ? value : fallback);
  };
  switch (device) {
    case DosDevice::Aux:
    case DosDevice::Com1:
      return from_environment("TANDIFEX_COM1", "/dev/ttyS0");
    case DosDevice::Com2:
      return from_environment("TANDIFEX_COM2", "/dev/ttyS1");
    case DosDevice::Com3:
      return "/dev/ttyS2";
    case DosDevice::Com4:
      return "/dev/ttyS3";
    case DosDevice::Prn:
    case DosDevice::Lpt1:
      return "/dev/lp0";
    case DosDevice::Lpt2:
      return "/dev/lp1";
    case DosDevice::Lpt3:
      return "/dev/lp2";
    case DosDevice::Con:
      return "/dev/tty";
    case DosDevice::Nul:
      break;
  }
  return "/dev/null";
}

}  // namespace tandifex
