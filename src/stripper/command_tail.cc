#include "stripper/command_tail.h"

#include "platform/ascii.h"

namespace tandifex {

std::string build_command_tail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (const std::string& argument : arguments) {
    tail.push_back(' ');
    tail += argument;
  }
  if (tail.size() > MAX_COMMAND_TAIL) tail.resize(MAX_COMMAND_TAIL);
  tail.push_back('\r');
  return tail;
}

namespace {

// The tail's bytes after its leading blanks, up to the first CR or NUL.
std::string_view tail_text(std::string_view stored_tail) {
  std::size_t at = 0;
  while (at < stored_tail.size() && stored_tail[at] == ' ') ++at;
  // A plain loop: find_first_of searches its set with memchr for each byte.
  std::size_t end = at;
  while (end < stored_tail.size() && stored_tail[end] != '\r' && stored_tail[end] != '\0') ++end;
  return stored_tail.substr(at, end - at);
}

}  // namespace

std::string command_tail(std::string_view stored_tail) {
  std::string name;
  name.assign(tail_text(stored_tail));
  for (char& c : name) c = ascii_upper(c);
  return name;
}

std::string_view typed_name(std::string_view stored_tail) {
  std::string_view name = tail_text(stored_tail);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

std::string trim_right(std::string text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  text.resize(end);
  return text;
}

}  // namespace tandifex
