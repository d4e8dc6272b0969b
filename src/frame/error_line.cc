#include "frame/error_line.h"

#include "frame/messages.h"

namespace tandifex {

namespace {

// The program's own name, whatever the file it was started from is called.
constexpr std::string_view PROGRAM_NAME = "tandifex";

// ---- Hints ---------------------------------------------------------------

constexpr std::string_view HINT_NO_OPTIONS =
    "the tool takes no options: run it with no argument for its usage; standard input is CON";
constexpr std::string_view HINT_LINE_FEEDS =
    "the file's lines seem to end with LF alone; convert it with unix2dos first";
constexpr std::string_view HINT_DOS_NAME =
    "a DOS name has up to 8 characters, then a dot and up to 3, no other dot and none first; "
    "strip it through standard input: unix2dos < FILE | tandifex CON";
constexpr std::string_view HINT_OUTPUT_ONLY = "that device takes output only";
constexpr std::string_view HINT_SAME_FILE =
    "the source is stripped.cfg itself, under another spelling or through a link; strip a copy "
    "of it under another name";
constexpr std::string_view HINT_NOT_THERE = "no such drive, port or printer here";
constexpr std::string_view HINT_HELD =
    "another program may hold the file, such as a second run in this directory";
constexpr std::string_view HINT_SOURCE_ACCESS = "a directory, or a file you may not read";
constexpr std::string_view HINT_OUTPUT_ACCESS =
    "stripped.cfg, or the current directory, may not be written";

// A name that DOS cannot spell: a component that begins with a dot (other
// than . and ..), holds a second dot, or has more than eight characters
// before its dot. Other bad names (a forbidden character, a wildcard, a
// device's settings) get no hint.
bool dos_cannot_spell(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  while (!name.empty()) {
    const std::size_t end = name.find_first_of("\\/");
    const std::string_view component = name.substr(0, end);
    name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    if (component == "." || component == "..") continue;
    const std::size_t dot = component.find('.');
    if (dot == std::string_view::npos) continue;
    if (dot == 0 || dot > 8 || component.find('.', dot + 1) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string_view hint_for(const ErrorFacts& facts) {
  const bool source = facts.subject == ErrorSubject::Source;
  switch (facts.number) {
    case error::ILLEGAL_FUNCTION_CALL:
      return source && facts.line_held_line_feed ? HINT_LINE_FEEDS : std::string_view();
    case error::FILE_NOT_FOUND:
      return source && facts.source_as_typed.starts_with('-') ? HINT_NO_OPTIONS
                                                               : std::string_view();
    case error::BAD_FILE_MODE:
      return source ? HINT_OUTPUT_ONLY : std::string_view();
    case error::FILE_ALREADY_OPEN:
      return HINT_SAME_FILE;
    case error::BAD_FILE_NAME:
      return source && dos_cannot_spell(facts.source_as_typed) ? HINT_DOS_NAME
                                                                : std::string_view();
    case error::DEVICE_UNAVAILABLE:
      return HINT_NOT_THERE;
    case error::PERMISSION_DENIED:
      return HINT_HELD;
    case error::PATH_FILE_ACCESS_ERROR:
      return source ? HINT_SOURCE_ACCESS : HINT_OUTPUT_ACCESS;
    default:
      return {};
  }
}

// ---- Quoting -------------------------------------------------------------

// How many bytes from `at` make one printable UTF-8 character, or 0. C1
// controls, and the marks that turn the direction of the text or hide in
// it, count as unprintable.
std::size_t printable_character(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<uint8_t>(text[at + i]) : uint8_t{0};
  };
  const uint8_t first = byte(0);
  if (first >= 0x20 && first < 0x7F) return 1;
  if (first < 0xC2 || first > 0xF4) return 0;
  const std::size_t length = first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
  uint32_t code = first & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0) return 0;
  if ((code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
      (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB)) {
    return 0;
  }
  return length;
}

// What makes a shell read a name other than as it stands.
bool shell_special(std::string_view name, std::size_t at) {
  switch (name[at]) {
    case ' ': case '!': case '"': case '$': case '&': case '\'': case '(': case ')':
    case '*': case ';': case '<': case '=': case '>': case '?': case '[': case '\\':
    case '^': case '`': case '|':
      return true;
    case '#': case '~':
      return at == 0;
    case '{': case '}':
      return name.size() == 1;
    default:
      return false;
  }
}

// What double quotes would read otherwise than as it stands.
bool changed_in_double_quotes(char c) {
  return c == '"' || c == '$' || c == '`' || c == '\\' || c == '!';
}

void append_escape(ErrorLine& line, uint8_t byte) {
  line.push_back('\\');
  switch (byte) {
    case '\a': line.push_back('a'); return;
    case '\b': line.push_back('b'); return;
    case '\f': line.push_back('f'); return;
    case '\n': line.push_back('n'); return;
    case '\r': line.push_back('r'); return;
    case '\t': line.push_back('t'); return;
    case '\v': line.push_back('v'); return;
    default:
      line.push_back(static_cast<char>('0' + (byte >> 6)));
      line.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
      line.push_back(static_cast<char>('0' + (byte & 7)));
  }
}

}  // namespace

void ErrorLine::append(std::string_view text) {
  for (char c : text) push_back(c);
}

void ErrorLine::push_back(char c) {
  if (size_ < CAPACITY) bytes_[size_++] = c;
}

void append_quoted_name(ErrorLine& line, std::string_view name) {
  bool quoted = name.empty();
  bool escaped = false;
  bool single_quote = false;
  bool double_quotes_change = false;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = printable_character(name, at);
    if (length == 0) {
      escaped = quoted = true;
      ++at;
      continue;
    }
    if (length == 1) {
      quoted = quoted || shell_special(name, at);
      single_quote = single_quote || name[at] == '\'';
      double_quotes_change = double_quotes_change || changed_in_double_quotes(name[at]);
    }
    at += length;
  }
  if (!quoted) {
    line.append(name);
    return;
  }
  if (single_quote && !escaped && !double_quotes_change) {
    line.push_back('"');
    line.append(name);
    line.push_back('"');
    return;
  }
  // 'text'$'\033''text': a run of escapes stands in $'...' between the
  // quoted runs.
  line.push_back('\'');
  bool in_escapes = false;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = printable_character(name, at);
    if (length == 0) {
      if (!in_escapes) line.append("'$'");
      in_escapes = true;
      append_escape(line, static_cast<uint8_t>(name[at]));
      ++at;
      continue;
    }
    if (in_escapes) line.append("''");
    in_escapes = false;
    if (name[at] == '\'') {
      line.append("'\\''");
    } else {
      line.append(name.substr(at, length));
    }
    at += length;
  }
  line.push_back('\'');
}

ErrorLine error_line(const ErrorFacts& facts) {
  ErrorLine line;
  line.append(PROGRAM_NAME);
  line.append(": ");
  if (facts.subject == ErrorSubject::Source) {
    append_quoted_name(line, facts.source_as_typed);
    line.append(": ");
  } else if (facts.subject == ErrorSubject::Output) {
    line.append("stripped.cfg: ");
  }
  line.append(message_text(facts.number));
  line.append(" (run-time error ");
  char digits[3];
  int count = 0;
  for (unsigned rest = facts.number; count == 0 || rest != 0; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
  }
  while (count > 0) line.push_back(digits[--count]);
  line.push_back(')');
  if (const std::string_view hint = hint_for(facts); !hint.empty()) {
    line.append("; ");
    line.append(hint);
  }
  return line;
}

}  // namespace tandifex
