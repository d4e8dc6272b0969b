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

std::string command_tail(std::string_view stored_tail) {
  std::size_t at = 0;
  while (at < stored_tail.size() && stored_tail[at] == ' ') ++at;
  std::string name;
  for (; at < stored_tail.size(); ++at) {
    const char c = stored_tail[at];
    if (c == '\r' || c == '\0') break;
    name.push_back(ascii_upper(c));
  }
  return name;
}

std::string trim_right(std::string text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  text.resize(end);
  return text;
}

}  // namespace tandifex
