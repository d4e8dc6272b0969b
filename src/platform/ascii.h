// ASCII case for names and settings texts: DOS upper-cases a to z and leaves
// every other byte, those above 7Fh included, as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace tandifex {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `name` is `capitals` when its a to z are read as A to Z: how a
// resolved DOS component finds a host entry of any case.
constexpr bool same_in_capitals(std::string_view name, std::string_view capitals) {
  if (name.size() != capitals.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_upper(name[i]) != capitals[i]) return false;
  }
  return true;
}

}  // namespace tandifex
