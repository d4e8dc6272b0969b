// ASCII case for names and settings texts: DOS upper-cases a to z and leaves
// every other byte, those above 7Fh included, as it is.
#pragma once

namespace tandifex {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace tandifex
