#include "ifcsplit/plan/piece_name.h"

#include <algorithm>

#include "ifcsplit/scan/step_text.h"
#include "sys/path.h"
#include "sys/white_space.h"

namespace ifcsplit {

std::string piece_name_of(std::string_view bytes) {
  // Only ASCII delimiters are looked at, so walking the UTF-8 bytes walks the characters.
  std::string text = sys::lossy_utf8(bytes);
  std::size_t open = text.find('(');
  if (open == std::string::npos) return {};
  bool quote = false;
  int depth = 0;
  int attribute = 0;
  std::string collected;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    char ch = text[i];
    const bool collect = attribute == 2;
    if (ch == '\'') {
      quote = !quote;
    } else if (quote) {
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      if (depth == 0) break;
      --depth;
    } else if (ch == ',' && depth == 0) {
      if (attribute == 2) break;
      ++attribute;
      continue;
    }
    if (collect) collected.push_back(ch);
  }
  std::string_view name = sys::trim_white_space(collected);
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') {
    return decode_step_string(strip_quotes(name));
  }
  return {};
}

std::string read_piece_name(const sys::File& input, const EntityRecord& root) {
  std::string bytes(std::min<std::size_t>(root.length, NAME_READ_LIMIT), '\0');
  auto got = input.read_at(bytes.data(), bytes.size(), root.offset);
  // Reading exactly that many bytes failed: the name is empty, not an error.
  if (!got || *got != bytes.size()) return {};
  return piece_name_of(bytes);
}

}  // namespace ifcsplit
