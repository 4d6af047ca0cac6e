/*
 * Parses semantic versions in this order: it cuts off the build part at the first "+", then the
 * pre-release part at the first "-" of what is left, then splits the core on dots into exactly
 * three numbers. Both optional parts are dot-separated identifiers of ASCII letters, digits and
 * hyphens; only pre-release identifiers reject leading zeros. compare_semver reuses split_dots and
 * number to order pre-release identifiers.
 */
#include "update/semver.h"

#include <charconv>
#include <vector>

namespace update {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric identifier: digits, no leading zero unless it is "0", fits 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars reports result_out_of_range above 2^64-1, so "18446744073709551616" yields none.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    auto dot = s.find('.');
    // When find gives npos, substr takes the rest. So "a..b" gives "a", "" and "b", and an empty
    // string gives one empty piece, which callers reject.
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // An all-digit pre-release identifier must pass number, so "01" fails; build identifiers skip
    // this rule.
    if (numeric_rule && is_digits(id) && !number(id)) return false;
  }
  return true;
}

}  // namespace

std::optional<fw::SemVer> parse_semver(std::string_view text) {
  fw::SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The dash is searched only after the build part is cut off, so in "1.0.0+a-b" the hyphen stays
  // in the build part; in "1.0.0-a-b" the pre-release part is "a-b".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const fw::SemVer& a, const fw::SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  auto xs = split_dots(a.pre), ys = split_dots(b.pre);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    auto nx = number(xs[i]), ny = number(ys[i]);
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny ? -1 : 1;
    } else if (nx || ny) {
      return nx ? -1 : 1;
    } else if (int c = xs[i].compare(ys[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (xs.size() == ys.size()) return 0;
  return xs.size() < ys.size() ? -1 : 1;
}

}  // namespace update
