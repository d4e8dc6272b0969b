#include "io/file_names.h"

#include "frame/messages.h"
#include "platform/ascii.h"

namespace tandifex {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The component being copied.
struct Component {
  std::size_t start = 0;  // where it begins in the result
  bool leading_dot = false;
  bool has_dot = false;
  unsigned name_length = 0;
  unsigned extension_length = 0;
  bool wildcard = false;
};

}  // namespace

ResolvedName resolve_file_name(Platform& platform, Frame& frame, std::string_view name) {
  std::string out;
  out.reserve(MAX_RESOLVED_NAME + 8);

  char drive;
  std::string_view rest;
  if (name.size() >= 2 && name[1] == ':') {
    drive = ascii_upper(name[0]);
    rest = name.substr(2);
  } else {
    drive = static_cast<char>('A' + platform.current_drive());
    rest = name;
  }
  out.push_back(drive);
  out.push_back(':');
  if (rest.empty() || !is_separator(rest.front())) {
    const auto drive_number = static_cast<uint8_t>(static_cast<uint8_t>(drive) - 0x40);
    DosResult<std::string> directory = platform.current_directory(drive_number);
    if (!directory.ok()) frame.raise_error(error::DEVICE_UNAVAILABLE);
    out.push_back('\\');
    out += directory.value();
    if (out.back() != '\\') out.push_back('\\');
  }

  Component component;
  component.start = out.size();

  // Ends the component at component.start..: applies "." and "..", refuses
  // other names that begin with a dot. Answers whether it was dropped.
  auto finish_component = [&]() -> bool {
    if (!component.leading_dot) return false;
    const std::string_view text = std::string_view(out).substr(component.start);
    if (text == ".") {
      out.resize(component.start);
      return true;
    }
    if (text == "..") {
      std::size_t end = component.start;
      // Separators repeated just before the ".." are passed over.
      while (end > 2 && is_separator(out[end - 1])) --end;
      if (end <= 2) frame.raise_error(error::BAD_FILE_NAME);  // above the root
      while (end > 2 && !is_separator(out[end - 1])) --end;
      out.resize(end);
      return true;
    }
    frame.raise_error(error::BAD_FILE_NAME);
  };

  for (char typed : rest) {
    const char c = ascii_upper(typed);
    if (is_separator(c)) {
      // A dropped "." or ".." leaves the result ending in the separator
      // before it, so the one after it goes too.
      if (!finish_component()) out.push_back(c);
      component = Component{};
      component.start = out.size();
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || NAME_FORBIDDEN_CHARS.find(c) != std::string_view::npos) {
      frame.raise_error(error::BAD_FILE_NAME);
    }
    // Only a wildcard that stands in the name counts: one cut off with the
    // end of a long extension never reaches DOS.
    const bool wildcard = c == '*' || c == '?';
    const bool at_start = out.size() == component.start;
    if (at_start && c == '.') component.leading_dot = true;
    if (component.leading_dot) {
      // "." and ".." are settled at the end of the component; anything
      // else that begins with a dot is refused there.
      out.push_back(c);
      continue;
    }
    if (c == '.') {
      if (component.has_dot) frame.raise_error(error::BAD_FILE_NAME);
      component.has_dot = true;
      out.push_back(c);
      continue;
    }
    if (!component.has_dot) {
      component.wildcard = component.wildcard || wildcard;
      if (component.name_length == 8) {
        // A ninth character starts the extension behind a put-in dot.
        component.has_dot = true;
        out.push_back('.');
        out.push_back(c);
        component.extension_length = 1;
      } else {
        out.push_back(c);
        ++component.name_length;
      }
      continue;
    }
    // Past three characters an extension is cut without a word.
    if (component.extension_length < 3) {
      out.push_back(c);
      ++component.extension_length;
      component.wildcard = component.wildcard || wildcard;
    }
  }
  finish_component();

  if (out.size() > MAX_RESOLVED_NAME) frame.raise_error(error::BAD_FILE_NAME);
  return ResolvedName{std::move(out), component.wildcard};
}

}  // namespace tandifex
