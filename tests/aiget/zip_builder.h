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
  bool deflate = false;                    // compressed with Deflate instead of stored
};

// Writes the entries in order, stored without compression unless an entry asks for Deflate.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Rewrites the uncompressed size that the entry `name` declares, in its local header and in the
// central directory, leaving its data as it is (sizes below 4 GiB, no ZIP64 records).
void set_declared_size(const std::filesystem::path& path, const std::string& name,
                       std::uint32_t size);

// Flips one byte of the stored data that begins with `marker`, so reading it fails its CRC.
void damage_entry(const std::filesystem::path& path, const std::string& marker);

}  // namespace aiget::testing
