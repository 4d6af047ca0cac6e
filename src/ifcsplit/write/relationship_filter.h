// Relationship instances in a piece file lose the references that point into other pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ifcsplit {

// Copies `text` (one relationship instance, from its '#' through its ';') to `out` without
// every reference outside strings, other than the instance's own id, for which `foreign`
// answers true; each dropped reference takes one neighbouring comma with it.
template <typename Foreign>
void filter_relationship_text(std::string_view text, Foreign&& foreign, std::string& out) {
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char ch = text[i];
    if (ch == '\'') in_string = !in_string;
    if (ch != '#' || i == 0 || in_string) {
      out.push_back(ch);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint64_t value = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[j] - '0');
      if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
      ++j;
    }
    if (j == i + 1 || !foreign(static_cast<std::uint32_t>(value))) {
      out.append(text.substr(i, j - i));
    } else if (j < text.size() && text[j] == ',') {
      ++j;
    } else if (!out.empty() && out.back() == ',') {
      out.pop_back();
    }
    i = j;
  }
}

}  // namespace ifcsplit
