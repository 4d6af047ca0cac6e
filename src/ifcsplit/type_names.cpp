/*
 * Interns type-name bytes into dense 16-bit indexes. An open-addressed table of index + 1 values
 * (0 for empty) finds them by a 64-bit hash that is kept per name. It doubles when more than half
 * full, reinserting from the stored hashes. A lossy UTF-8 text is kept beside each name's bytes.
 */
#include "ifcsplit/type_names.h"

#include <cstring>

#include "sys/path.h"

namespace ifcsplit {

namespace {

// Eight bytes per step: names are looked up once per instance, so this is on the hot path.
std::uint64_t hash_bytes(std::string_view s) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = s.size() * k;
  const char* p = s.data();
  std::size_t n = s.size();
  // memcpy reads each 8-byte word without alignment needs. The size seeds the hash, and a tail
  // under 8 bytes is zero-padded into one final word.
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * k;
  return h ^ (h >> 29);
}

}  // namespace

std::optional<std::uint16_t> TypeNames::intern(std::string_view bytes, std::size_t max_names) {
  // The slot count stays a power of two, starting at 256, so `& mask` picks a slot and linear
  // probing wraps around.
  if (slots_.empty()) rehash(256);
  std::uint64_t h = hash_bytes(bytes);
  std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(h) & mask;
  while (slots_[at] != 0) {
    std::uint32_t index = slots_[at] - 1;
    if (hashes_[index] == h && bytes_[index] == bytes) return static_cast<std::uint16_t>(index);
    at = (at + 1) & mask;
  }
  // A new name is refused once either limit is reached; the caller turns nullopt into a failure.
  if (bytes_.size() >= max_names || bytes_.size() >= TYPE_NAMES_MAX) return std::nullopt;
  auto index = static_cast<std::uint32_t>(bytes_.size());
  bytes_.emplace_back(bytes);
  texts_.push_back(sys::lossy_utf8(bytes));
  hashes_.push_back(h);
  slots_[at] = index + 1;
  // With 256 slots, the 129th name gives 258 > 256 and the table grows to 512.
  if (bytes_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
  return static_cast<std::uint16_t>(index);
}

// Places each index by its stored hash, so the name bytes are not hashed again.
void TypeNames::rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  std::size_t mask = slots - 1;
  for (std::uint32_t i = 0; i < hashes_.size(); ++i) {
    std::size_t at = static_cast<std::size_t>(hashes_[i]) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = i + 1;
  }
}

std::size_t TypeNames::memory_bytes() const {
  std::size_t n = slots_.capacity() * 4 + hashes_.capacity() * 8;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    n += bytes_[i].capacity() + texts_[i].capacity() + 2 * sizeof(std::string);
  }
  return n;
}

}  // namespace ifcsplit
