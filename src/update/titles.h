// The window titles of a download: the display name, then the progress or the installing
// step ("·" is U+00B7, "…" is U+2026).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace update {

class TitleProgress {
 public:
  explicit TitleProgress(std::string display_name) : name_(std::move(display_name)) {}

  // The title after `received` bytes in all, or none when the shown number did not change.
  // With a known, non-zero `total`: whole percent, at most 100; otherwise whole MiB ("MB").
  std::optional<std::string> next(std::uint64_t received, std::optional<std::uint64_t> total);

 private:
  std::string name_;
  std::uint64_t last_ = std::numeric_limits<std::uint64_t>::max();
};

std::string installing_title(const std::string& display_name);

}  // namespace update
