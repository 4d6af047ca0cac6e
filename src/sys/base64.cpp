/*
 * Converts bytes to base64 text and back, with one alphabet for encoding and a reverse table built
 * at compile time for decoding. Encoding packs three bytes into 24 bits and emits four characters,
 * padding a short last group. Decoding first drops padding by the chosen check, then gathers 6
 * bits per character and emits each whole byte.
 */
#include "sys/base64.h"

#include <array>
#include <cstdint>

namespace sys {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its alphabet index; every byte outside the alphabet stays -1, which decoding
// refuses.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out;
  // Whole groups of four, e.g. 4 bytes reserve (4+2)/3*4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{std::uint8_t(in[i])} << 16) |
                      (std::uint32_t{std::uint8_t(in[i + 1])} << 8) | std::uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=".
  if (std::size_t rest = in.size() - i; rest) {
    std::uint32_t v = std::uint32_t{std::uint8_t(in[i])} << 16;
    if (rest == 2) v |= std::uint32_t{std::uint8_t(in[i + 1])} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Check check) {
  if (check == Base64Check::Strict) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=', and only in the last group.
    for (int k = 0; k < 2 && !text.empty() && text.back() == '='; ++k) text.remove_suffix(1);
  } else {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  // After each character, bits holds the undecoded low bits of acc: 6, 4, 2, 0 in turn, so older
  // bits shifting out of the 32-bit acc are never read.
  for (char c : text) {
    int v = kTable[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Strict text has no bits set after its last byte.
  if (check == Base64Check::Strict && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace sys
