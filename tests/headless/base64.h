#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordra::testing {

std::string base64_encode(std::string_view bytes);
// None for text that is not base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ordra::testing
