/*
 * Splits paths into components and answers name, extension, parent and containment questions from
 * those components, never from the disk. path_components is the shared base; it yields views into
 * the given string, so they stay valid only while that string lives. The UTF-8 helpers share
 * utf8_sequence, which measures one valid sequence or the invalid run to replace. lossy_utf8
 * replaces such a run, while is_valid_utf8 stops at it.
 */
#include "sys/path.h"

#include <cstdint>

namespace sys {

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    // The root is kept as a one-character "/" view and any run of leading slashes is skipped, so
    // "//a" gives ["/", "a"].
    out.emplace_back(p.substr(0, 1));
    while (i < p.size() && p[i] == '/') ++i;
  }
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view name = p.substr(i, j - i);
    // "." counts only as the first component of a relative path.
    if (name != "." || out.empty()) out.push_back(name);
    i = j;
    while (i < p.size() && p[i] == '/') ++i;
  }
  return out;
}

bool paths_equal(const Path& a, const Path& b) {
  return path_components(a.native()) == path_components(b.native());
}

bool is_within(const Path& path, const Path& base) {
  auto pc = path_components(path.native());
  auto bc = path_components(base.native());
  if (pc.size() < bc.size()) return false;
  // Comparing whole components means "/a/bc" is not within "/a/b", which a plain text prefix test
  // would accept. ".." is not resolved, so "/a/b/../c" counts as within "/a/b".
  for (size_t i = 0; i < bc.size(); ++i) {
    if (pc[i] != bc[i]) return false;
  }
  return true;
}

std::optional<std::string> file_name(const Path& path) {
  auto c = path_components(path.native());
  if (c.empty()) return std::nullopt;
  std::string_view last = c.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

namespace {

// Splits a file name at its last '.', unless that '.' is the first character.
std::optional<size_t> extension_dot(const std::string& name) {
  size_t dot = name.rfind('.');
  // A name whose only dot comes first, like ".bashrc", has no extension; "a.tar.gz" splits at the
  // last dot into "a.tar" and "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::optional<std::string> extension(const Path& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = extension_dot(*name);
  if (!dot) return std::nullopt;
  return name->substr(*dot + 1);
}

std::optional<std::string> file_stem(const Path& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = extension_dot(*name);
  if (!dot) return name;
  return name->substr(0, *dot);
}

std::optional<Path> parent(const Path& path) {
  auto c = path_components(path.native());
  if (c.empty() || (c.size() == 1 && c[0] == "/")) return std::nullopt;
  // Rebuilt from the components, so "a//b/./c" has the parent "a/b".
  std::string head;
  for (size_t i = 0; i + 1 < c.size(); ++i) {
    // No separator follows the root component, so absolute paths rebuild as "/a" rather than
    // "//a". A single relative name such as "a" gets the empty path as its parent.
    if (!head.empty() && head != "/") head += '/';
    head += c[i];
  }
  return Path(head);
}

namespace {

// At `i`: the length of a valid UTF-8 sequence (1 to 4), or 0 with `bad` set to the length of
// the maximal invalid subpart there (Unicode's recommended practice for replacement).
std::size_t utf8_sequence(const unsigned char* b, std::size_t n, std::size_t i, std::size_t& bad) {
  unsigned char c = b[i];
  if (c < 0x80) return 1;
  // Length and the allowed range of the second byte (Unicode Table 3-7).
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (len == 0) {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  while (k < len && i + k < n) {
    unsigned char x = b[i + k];
    // Only the second byte has the narrowed range. E0 needs A0..BF next, which rules out overlong
    // forms, and ED needs 80..9F, which rules out surrogates.
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) break;
    ++k;
  }
  if (k == len) return len;
  // bad counts the lead byte plus the continuation bytes that fit; for example, E2 82 41 gives bad
  // 2, and 41 is then examined afresh.
  bad = k;
  return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(b, s.size(), i, bad);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // The UTF-8 encoding of U+FFFD, written once for each maximal invalid run.
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(b, s.size(), i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string path_text(const Path& path) {
  return lossy_utf8(path.native());
}

}  // namespace sys
