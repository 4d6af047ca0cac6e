// Page paths: the strict rules for a relative path that the page gives.
#pragma once

#include <cstddef>
#include <string_view>

#include "sys/path.h"
#include "sys/result.h"

namespace docfolder {

// The longest name a page path may hold, in bytes.
inline constexpr std::size_t kMaxNameBytes = 160;

// The accepted relative path of 1 to 6 plain names, or "bad path".
sys::Result<sys::Path> check_page_path(std::string_view text);

}  // namespace docfolder
