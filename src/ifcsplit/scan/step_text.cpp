#include "ifcsplit/scan/step_text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace ifcsplit {

namespace {

// Alphabetic, or any numeric type. Over all code points this equals Alphabetic or a number
// general category (Nd, Nl, No): every character with a numeric value outside those
// categories is alphabetic.
bool is_alphanumeric(UChar32 c) {
  // U8_NEXT gives a negative value for ill-formed bytes, and c >= 0 turns those into '-' in
  // clean_file_name.
  return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                    u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

int32_t length_of(std::string_view s) {
  return static_cast<int32_t>(s.size());
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  UBool error = false;
  // U8_APPEND sets error for a value it cannot encode, such as a lone surrogate; U+FFFD's three
  // bytes are written instead.
  U8_APPEND(buf, n, 4, c, error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf, static_cast<std::size_t>(n));
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// One group of 4 bytes: an optional '+' and then only hexadecimal digits.
bool parse_group(std::string_view g, std::uint16_t& unit) {
  // Callers always pass exactly four bytes, so "00E9" gives 0x00E9 and "+0E9" gives 0x0E9. A group
  // like "00G9" returns false, and the caller skips it.
  std::size_t i = (g[0] == '+') ? 1 : 0;
  unsigned value = 0;
  for (; i < g.size(); ++i) {
    int v = hex_value(g[i]);
    if (v < 0) return false;
    value = value * 16 + static_cast<unsigned>(v);
  }
  unit = static_cast<std::uint16_t>(value);
  return true;
}

void append_utf16(std::string& out, const std::vector<std::uint16_t>& units) {
  std::size_t i = 0;
  while (i < units.size()) {
    std::uint16_t u = units[i];
    // A lead unit followed by a trail unit forms one supplementary code point; for example D83D
    // DE00 gives U+1F600.
    if (U16_IS_LEAD(u) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
      append_utf8(out, U16_GET_SUPPLEMENTARY(u, units[i + 1]));
      i += 2;
    } else if (U16_IS_SURROGATE(u)) {
      append_utf8(out, 0xFFFD);
      ++i;
    } else {
      append_utf8(out, u);
      ++i;
    }
  }
}

}  // namespace

std::string strip_quotes(std::string_view text) {
  int32_t n = length_of(text);
  if (n == 0) return {};
  int32_t start = 0;
  // start moves past the first code point, which may be several bytes long, and end moves back
  // before the last one. For a one-character text, end <= start, so the result is empty.
  U8_FWD_1(text.data(), start, n);
  int32_t end = n;
  U8_BACK_1(reinterpret_cast<const uint8_t*>(text.data()), 0, end);
  if (end <= start) return {};
  return std::string(
      text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string decode_step_string(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    text.push_back(input[i]);
    if (input[i] == '\'' && i + 1 < input.size() && input[i + 1] == '\'') ++i;
  }

  std::string out;
  out.reserve(text.size());
  std::string_view rest(text);
  std::vector<std::uint16_t> units;
  while (true) {
    std::size_t open = rest.find("\\X2\\");
    if (open == std::string_view::npos) break;
    out.append(rest.substr(0, open));
    std::string_view after = rest.substr(open + 4);
    std::size_t close = after.find("\\X0\\");
    // With no \X0\, close is npos, so the run takes the rest of the text and rest becomes empty,
    // ending the loop.
    std::string_view run = after.substr(0, close);
    units.clear();
    // Bytes at the end of a run that do not fill a four-byte group are dropped.
    for (std::size_t g = 0; g + 4 <= run.size(); g += 4) {
      std::uint16_t unit;
      if (parse_group(run.substr(g, 4), unit)) units.push_back(unit);
    }
    append_utf16(out, units);
    rest = close == std::string_view::npos ? std::string_view() : after.substr(close + 4);
  }
  out.append(rest);
  return out;
}

std::string clean_file_name(std::string_view name) {
  // Step 1: one code point at a time; invalid bytes count as one non-alphanumeric character.
  std::vector<UChar32> chars;
  int32_t i = 0, n = length_of(name);
  while (i < n) {
    UChar32 c;
    U8_NEXT(name.data(), i, n, c);
    // For example, "Level 2 / East" becomes "Level-2---East". Inner runs of '-' stay; only the
    // ends are trimmed.
    chars.push_back(is_alphanumeric(c) || c == '_' ? c : '-');
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && chars[first] == '-') ++first;
  while (last > first && chars[last - 1] == '-') --last;
  // The 40 counts code points, not bytes.
  if (last - first > 40) last = first + 40;
  std::string out;
  for (std::size_t k = first; k < last; ++k) append_utf8(out, chars[k]);
  if (out.empty()) out = "part";
  return out;
}

}  // namespace ifcsplit
