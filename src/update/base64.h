// Strict standard base64 (RFC 4648, with padding), as minisign writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update {

// None for any character outside the alphabet, a length that is not a multiple of 4, misplaced
// padding or non-zero bits after the last byte.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace update
