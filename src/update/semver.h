// Semantic versions (semver.org 2.0.0): parsing and precedence.
#pragma once

#include <optional>
#include <string_view>

#include "framework/config.h"

namespace update {

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with no leading zeros in numbers; none otherwise.
std::optional<fw::SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release is older than its release; pre-release
// identifiers compare numerically or by ASCII, numbers before words, fewer before more. The
// build part is ignored. Answers <0, 0 or >0.
int compare_semver(const fw::SemVer& a, const fw::SemVer& b);

}  // namespace update
