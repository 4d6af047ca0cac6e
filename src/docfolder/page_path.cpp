// check_page_path: the strict rules for a relative path that the page gives. The Windows
// rules (device names, forbidden characters, trailing dots) hold on Linux too, so that a page
// path means the same file on every platform.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docfolder/errors.h"
#include "docfolder/page_path.h"

namespace docfolder {

namespace {

constexpr std::size_t kMaxPathBytes = 400;
constexpr std::size_t kMaxNames = 6;

// COM5 to COM9 and LPT4 to LPT9 are deliberately absent.
constexpr std::array<std::string_view, 11> kDeviceNames = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

// No C0 control, no DEL or C1 control (U+007F to U+009F), none of <>:"|?*.
bool has_forbidden_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are the two bytes C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The part before the first dot, ASCII letters upper-cased, is not a device name.
bool is_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (auto d : kDeviceNames) {
    if (stem == d) return true;
  }
  return false;
}

bool is_plain_name_allowed(std::string_view name) {
  if (!sys::is_valid_utf8(name)) return false;
  if (has_forbidden_character(name)) return false;
  if (is_device_name(name)) return false;
  if (name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
  return name.size() <= kMaxNameBytes;
}

}  // namespace

sys::Result<sys::Path> check_page_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxPathBytes) return sys::fail(bad_path());
  std::string slashed(text);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // Components: a leading separator (a root, a network prefix) is not a plain name; repeated
  // separators count once and a trailing one adds nothing; "." is dropped unless it comes
  // first, where it fails; ".." fails anywhere. A drive prefix ("C:") fails for its colon.
  if (slashed.front() == '/') return sys::fail(bad_path());
  std::vector<std::string_view> names;
  std::string_view rest(slashed);
  bool first = true;
  while (!rest.empty()) {
    std::size_t end = rest.find('/');
    std::string_view name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (name.empty()) continue;  // a repeated or trailing separator
    if (name == ".") {
      if (first) return sys::fail(bad_path());
      continue;
    }
    first = false;
    if (name == "..") return sys::fail(bad_path());
    if (!is_plain_name_allowed(name)) return sys::fail(bad_path());
    names.push_back(name);
  }
  if (names.empty() || names.size() > kMaxNames) return sys::fail(bad_path());
  std::string joined;
  joined.reserve(slashed.size());
  for (auto name : names) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return sys::Path(std::move(joined));
}

}  // namespace docfolder
