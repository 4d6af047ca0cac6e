// Unicode white space (the White_Space property, line ends included) in UTF-8 text. Bytes
// that are not valid UTF-8 are never white space.
#pragma once

#include <optional>
#include <string_view>

namespace sys {

// `text` without white space at either end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The piece at `index` (0-based) when `text` is split at runs of white space, empty pieces
// not counted.
std::optional<std::string_view> white_space_piece(std::string_view text, std::size_t index);

}  // namespace sys
