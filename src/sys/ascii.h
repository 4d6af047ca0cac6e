// ASCII case folding for protocol words (header names, schemes, host names, file endings):
// bytes outside A-Z and a-z are never changed, whatever the process locale.
#pragma once

#include <string>
#include <string_view>

namespace sys {

constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

constexpr bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

constexpr bool ends_with_ignore_case(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         equals_ignore_case(text.substr(text.size() - tail.size()), tail);
}

}  // namespace sys
