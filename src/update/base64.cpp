/*
 * Decodes strict padded base64 through a 256-entry table built at compile time, turning each group
 * of four characters into up to three bytes.
 */
#include "update/base64.h"

#include <array>
#include <cstdint>

namespace update {

namespace {

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  // Every byte outside the alphabet, '=' included, maps to -1, so '=' fails the decode anywhere
  // the padding check does not exclude it.
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // An empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t pad = 0;
    // Only the last group may be padded. "TQ==" gives pad 2, bits 0x4D0000 and the single byte
    // 'M'; "TQ=A" fails because its '=' reaches the table.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = k < 4 - pad ? kTable[static_cast<unsigned char>(text[i + k])] : 0;
      if (v < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
    }
    // The unused low bits of a padded group must be zero, so each text has one decoding.
    if ((pad == 1 && (bits & 0xFF)) || (pad == 2 && (bits & 0xFFFF))) return std::nullopt;
    out += static_cast<char>(bits >> 16);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace update
