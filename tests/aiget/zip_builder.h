// Builds ZIP archives for the tests with libzip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace aiget::testing {

struct ZipEntry {
  std::string name;  // stored as given; a name ending in "/" is a folder entry
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // type and permission bits; none: no Unix mode
};

// Writes the entries in order, stored without compression.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Flips one byte of the stored data that begins with `marker`, so reading it fails its CRC.
void damage_entry(const std::filesystem::path& path, const std::string& marker);

}  // namespace aiget::testing
