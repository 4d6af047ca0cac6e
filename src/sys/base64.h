// Standard base64 (RFC 4648 alphabet, '=' padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

std::string base64_encode(std::string_view bytes);

enum class Base64Check {
  // Whole groups of 4 with padding only at the end, and zero bits after the last byte, so each
  // text has one decoding (as minisign writes keys and signatures).
  Strict,
  // Any trailing '=' dropped, padding optional, the bits after the last whole byte ignored.
  Lenient,
};

// None for a character outside the alphabet, or text the check refuses.
std::optional<std::string> base64_decode(std::string_view text,
                                         Base64Check check = Base64Check::Strict);

}  // namespace sys
