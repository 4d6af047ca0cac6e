/*
 * Interns type names into parallel vectors of key, length, text and hash, in order of first
 * appearance. Lookup goes through an open-addressing slot array with linear probing. A slot holds
 * name index + 1, so 0 marks an empty slot. The slot count starts at 256 and only ever doubles, so
 * it stays a power of two and the mask works. The table grows once more than half full, which
 * guarantees every probe reaches an empty slot. Keys are zero-padded, so they hash and compare in
 * 8-byte words up to the length rounded up.
 */
#include "ifcsplit/scan/type_names.h"

#include <algorithm>
#include <cstring>

#include "sys/path.h"

namespace ifcsplit {

namespace {

std::uint64_t word(const TypeKey& key, std::size_t i) {
  std::uint64_t w;
  // memcpy reads the 8 bytes without needing any alignment. Word 7 ends exactly at byte 63 of the
  // 64-byte key.
  std::memcpy(&w, key.data() + 8 * i, 8);
  return w;
}

std::size_t words_of(std::size_t length) {
  // Length 9 gives 2 words; bytes 9 to 15 take part as the key's zero padding.
  return (length + 7) / 8;
}

// Eight bytes per step: names are looked up once per instance, so this is on the hot path.
std::uint64_t hash_key(const TypeKey& key, std::size_t length) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  // Seeding with the length separates keys whose bytes agree but whose lengths differ.
  std::uint64_t h = length * k;
  for (std::size_t i = 0; i < words_of(length); ++i) {
    h = (h ^ word(key, i)) * k;
    h ^= h >> 32;
  }
  return h;
}

bool same_key(const TypeKey& a, const TypeKey& b, std::size_t length) {
  for (std::size_t i = 0; i < words_of(length); ++i)
    if (word(a, i) != word(b, i)) return false;
  return true;
}

}  // namespace

std::optional<std::uint16_t> TypeNames::intern(std::string_view bytes, std::size_t max_names) {
  TypeKey key{};
  // Names longer than TYPE_NAME_MAX are cut, so two names that share their first 64 bytes get one
  // index.
  std::size_t n = bytes.size() < TYPE_NAME_MAX ? bytes.size() : TYPE_NAME_MAX;
  std::memcpy(key.data(), bytes.data(), n);
  return intern(key, n, max_names);
}

std::optional<std::uint16_t> TypeNames::intern(const TypeKey& key, std::size_t length,
                                               std::size_t max_names) {
  // Only the first use allocates; clear zeroes the slots but keeps their size.
  if (slots_.empty()) rehash(256);
  const std::uint64_t h = hash_key(key, length);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(h) & mask;
  while (slots_[at] != 0) {
    std::uint32_t index = slots_[at] - 1;
    // The stored hash is compared first as a cheap filter before the word-by-word compare.
    if (hashes_[index] == h && lengths_[index] == length && same_key(keys_[index], key, length))
      return static_cast<std::uint16_t>(index);
    at = (at + 1) & mask;
  }
  // The limit is checked only after the lookup misses, so names already in the table still resolve
  // at the limit.
  if (keys_.size() >= max_names || keys_.size() >= TYPE_NAMES_MAX) return std::nullopt;
  auto index = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back(key);
  lengths_.push_back(static_cast<std::uint8_t>(length));
  texts_.push_back(sys::lossy_utf8(std::string_view(key.data(), length)));
  hashes_.push_back(h);
  slots_[at] = index + 1;
  // For example, the 129th name in 256 slots doubles the table to 512.
  if (keys_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
  return static_cast<std::uint16_t>(index);
}

void TypeNames::clear() {
  keys_.clear();
  lengths_.clear();
  texts_.clear();
  hashes_.clear();
  std::fill(slots_.begin(), slots_.end(), 0u);
}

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
  std::size_t n = slots_.capacity() * 4 + hashes_.capacity() * 8 +
                  keys_.capacity() * sizeof(TypeKey) + lengths_.capacity();
  for (const std::string& t : texts_) n += t.capacity() + sizeof(std::string);
  return n;
}

}  // namespace ifcsplit
