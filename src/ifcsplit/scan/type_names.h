// The distinct type names of a model in order of first appearance, looked up by their bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ifcsplit {

inline constexpr std::size_t TYPE_NAME_MAX = 64;
inline constexpr std::size_t TYPE_NAMES_MAX = 65536;  // the type index is 16 bits wide

// A name's bytes, zero after its length, so that names compare and hash 8 bytes at a time.
using TypeKey = std::array<char, TYPE_NAME_MAX>;

class TypeNames {
 public:
  // The index of the name, appended when new; none when the table already holds `max_names`
  // names and the name is not among them.
  std::optional<std::uint16_t> intern(const TypeKey& key, std::size_t length,
                                      std::size_t max_names = TYPE_NAMES_MAX);
  std::optional<std::uint16_t> intern(std::string_view bytes,
                                      std::size_t max_names = TYPE_NAMES_MAX);

  std::size_t size() const { return texts_.size(); }
  // The name as text (invalid UTF-8 replaced by U+FFFD).
  const std::string& text(std::uint16_t index) const { return texts_[index]; }
  const std::vector<std::string>& texts() const { return texts_; }
  const TypeKey& key(std::uint16_t index) const { return keys_[index]; }
  std::size_t length(std::uint16_t index) const { return lengths_[index]; }
  // Forgets every name; the memory stays for the next use.
  void clear();
  std::size_t memory_bytes() const;

 private:
  void rehash(std::size_t slots);

  std::vector<TypeKey> keys_;  // as read, the lookup key
  std::vector<std::uint8_t> lengths_;
  std::vector<std::string> texts_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;  // open addressing: name index + 1, 0 for empty
};

}  // namespace ifcsplit
