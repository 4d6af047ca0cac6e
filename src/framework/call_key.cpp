/*
 * Draws the per-launch call key from random bytes and writes it as base-85 text.
 */
#include "framework/call_key.h"

#include <array>

#include "sys/error.h"
#include "sys/fs.h"

namespace fw {

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  // Each 4-byte group, read most significant byte first, becomes 5 alphabet characters, with the
  // last digit filled first; bytes past the last whole group are not encoded.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char block[5];
    for (int k = 4; k >= 0; --k) {
      block[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

std::string new_call_key() {
  std::array<std::uint8_t, 16> raw{};
  // Without random bytes there is no key, so the process ends.
  if (auto r = sys::random_bytes(raw.data(), raw.size()); !r) {
    sys::fail_fast("unable to draw the call key: " + r.error().text());
  }
  return z85_encode(raw);
}

}  // namespace fw
