#include "io/file_names.h"

#include <array>
#include <cstdint>

#include "frame/messages.h"
#include "platform/ascii.h"

namespace tandifex {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// NAME_FORBIDDEN_CHARS as a bit a character below 80h: one look, not a
// search of the set for every character of every name.
constexpr std::array<uint8_t, 16> FORBIDDEN_BITS = [] {
  std::array<uint8_t, 16> bits{};
  for (const char c : NAME_FORBIDDEN_CHARS) {
    bits[static_cast<uint8_t>(c) >> 3] |= static_cast<uint8_t>(1U << (static_cast<uint8_t>(c) & 7));
  }
  return bits;
}();

bool is_forbidden(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 0x80 && (FORBIDDEN_BITS[byte >> 3] & (1U << (byte & 7))) != 0;
}

// The resolved name as it is built, one typed character at a time, and the
// component being copied into it.
class ResolvedNameBuilder {
 public:
  explicit ResolvedNameBuilder(Frame& frame) : frame_(frame) {
    out_.reserve(MAX_RESOLVED_NAME + 8);
  }

  // The drive, and the drive's current directory when the rest of the name
  // does not start at the root; answers the rest.
  std::string_view start(Platform& platform, std::string_view name) {
    char drive;
    std::string_view rest;
    if (name.size() >= 2 && name[1] == ':') {
      drive = ascii_upper(name[0]);
      rest = name.substr(2);
    } else {
      drive = static_cast<char>('A' + platform.current_drive());
      rest = name;
    }
    out_.push_back(drive);
    out_.push_back(':');
    if (rest.empty() || !is_separator(rest.front())) {
      const auto drive_number = static_cast<uint8_t>(static_cast<uint8_t>(drive) - 0x40);
      DosResult<std::string> directory = platform.current_directory(drive_number);
      if (!directory.ok()) frame_.raise_error(error::DEVICE_UNAVAILABLE);
      out_.push_back('\\');
      out_ += directory.value();
      if (out_.back() != '\\') out_.push_back('\\');
    }
    component_ = Component{};
    component_.start = out_.size();
    return rest;
  }

  // One typed character, upper-cased: a separator ends the component.
  void add(char typed) {
    const char c = ascii_upper(typed);
    if (is_separator(c)) {
      // A dropped "." or ".." leaves the result ending in the separator
      // before it, so the one after it goes too.
      if (!finish_component()) out_.push_back(c);
      component_ = Component{};
      component_.start = out_.size();
      return;
    }
    if (static_cast<unsigned char>(c) < 0x20 ||
        is_forbidden(c)) {
      frame_.raise_error(error::BAD_FILE_NAME);
    }
    const bool at_start = out_.size() == component_.start;
    if (at_start && c == '.') component_.leading_dot = true;
    if (component_.leading_dot) {
      // "." and ".." are settled at the end of the component; anything
      // else that begins with a dot is refused there.
      out_.push_back(c);
      return;
    }
    if (c == '.') {
      if (component_.has_dot) frame_.raise_error(error::BAD_FILE_NAME);
      component_.has_dot = true;
      out_.push_back(c);
      return;
    }
    if (component_.has_dot) {
      add_to_extension(c);
    } else {
      add_to_name(c);
    }
  }

  // The last component ended, and the whole name checked.
  ResolvedName finish() {
    finish_component();
    if (out_.size() > MAX_RESOLVED_NAME) frame_.raise_error(error::BAD_FILE_NAME);
    return ResolvedName{std::move(out_), component_.wildcard};
  }

 private:
  // The component being copied.
  struct Component {
    std::size_t start = 0;  // where it begins in the result
    bool leading_dot = false;
    bool has_dot = false;
    unsigned name_length = 0;
    unsigned extension_length = 0;
    bool wildcard = false;
  };

  // Only a wildcard that stands in the name counts: one cut off with the
  // end of a long extension never reaches DOS.
  static bool is_wildcard(char c) { return c == '*' || c == '?'; }

  void add_to_name(char c) {
    component_.wildcard = component_.wildcard || is_wildcard(c);
    if (component_.name_length == 8) {
      // A ninth character starts the extension behind a put-in dot.
      component_.has_dot = true;
      out_.push_back('.');
      out_.push_back(c);
      component_.extension_length = 1;
    } else {
      out_.push_back(c);
      ++component_.name_length;
    }
  }

  // Past three characters an extension is cut without a word.
  void add_to_extension(char c) {
    if (component_.extension_length >= 3) return;
    out_.push_back(c);
    ++component_.extension_length;
    component_.wildcard = component_.wildcard || is_wildcard(c);
  }

  // Ends the component: applies "." and "..", refuses other names that
  // begin with a dot. Answers whether it was dropped.
  bool finish_component() {
    if (!component_.leading_dot) return false;
    const std::string_view text = std::string_view(out_).substr(component_.start);
    if (text == ".") {
      out_.resize(component_.start);
      return true;
    }
    if (text == "..") {
      std::size_t end = component_.start;
      // Separators repeated just before the ".." are passed over.
      while (end > 2 && is_separator(out_[end - 1])) --end;
      if (end <= 2) frame_.raise_error(error::BAD_FILE_NAME);  // above the root
      while (end > 2 && !is_separator(out_[end - 1])) --end;
      out_.resize(end);
      return true;
    }
    frame_.raise_error(error::BAD_FILE_NAME);
  }

  Frame& frame_;
  std::string out_;
  Component component_;
};

}  // namespace

ResolvedName resolve_file_name(Platform& platform, Frame& frame, std::string_view name) {
  ResolvedNameBuilder builder(frame);
  for (char typed : builder.start(platform, name)) builder.add(typed);
  return builder.finish();
}

}  // namespace tandifex
