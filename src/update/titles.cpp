/*
 * Builds window titles that are produced only when the shown number changes, so callers may ask on
 * every piece without repeating a title.
 */
#include "update/titles.h"

namespace update {

namespace {
constexpr const char* kDot = " \u00B7 ";
constexpr const char* kUpdating = "Updating\u2026 ";
}  // namespace

std::optional<std::string> TitleProgress::next(std::uint64_t received,
                                               std::optional<std::uint64_t> total) {
  bool percent = total && *total != 0;
  std::uint64_t shown;
  if (percent) {
    // The 128-bit product keeps received*100 from overflowing: 5 of 200 bytes gives 500/200 = 2
    // percent.
    __extension__ using Wide = unsigned __int128;
    shown = received >= *total ? 100 : static_cast<std::uint64_t>(Wide{received} * 100 / *total);
  } else {
    shown = received / 1048576;
  }
  // last_ starts at the 64-bit maximum, which neither branch can reach, so the first call always
  // yields a title.
  if (shown == last_) return std::nullopt;
  last_ = shown;
  return name_ + kDot + kUpdating + std::to_string(shown) + (percent ? " %" : " MB");
}

std::string installing_title(const std::string& display_name) {
  return display_name + kDot + "Installing the update\u2026";
}

}  // namespace update
