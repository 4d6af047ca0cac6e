/*
 * Writes ZIP archives through libzip, then edits their bytes directly so tests get archives libzip
 * would not make. write_zip builds the archive from ZipEntry values. set_declared_size walks the
 * end record and the central directory to patch one entry's stated uncompressed size in both of
 * its headers. damage_entry flips a byte of the stored data. Both editors read the whole file into
 * memory and rewrite it, so they must run after write_zip has closed the archive.
 */
#include "zip_builder.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace aiget::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  if (entries.empty()) {
    // libzip writes no file for an archive without entries: the end record alone.
    std::string end("PK\x05\x06", 4);
    // The end record is 22 bytes: the 4-byte signature, then zero counts, sizes, offsets and
    // comment length.
    end.append(18, '\0');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << end;
    return;
  }
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/') {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // With freeing left off, libzip reads e.data in place until zip_close; entries is held for
      // the whole call, so the data outlives it.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
      if (i >= 0) {
        // The fastest level: the large entries of the tests are runs of zeros.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                                 e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, e.deflate ? 1 : 0);
      }
    }
    if (i < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(z));
    auto index = static_cast<zip_uint64_t>(i);
    if (e.unix_mode) {
      // The Unix type and permission bits go in the upper 16 bits of the external attributes.
      zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16);
    } else {
      zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_DOS, 0);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Little-endian: walks from the last byte down, so bytes 34 12 give 0x1234. Throws before reading
// past the end.
std::uint32_t get_le(const std::string& b, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > b.size()) throw std::runtime_error("short archive");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace

void set_declared_size(const std::filesystem::path& path, const std::string& name,
                       std::uint32_t size) {
  std::string b = read_all(path);
  const auto end = b.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  // Offset 10 of the end record holds the total entry count, offset 16 the central directory's
  // start.
  const std::uint32_t count = get_le(b, end + 10, 2);
  std::size_t at = get_le(b, end + 16, 4);
  bool found = false;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (get_le(b, at, 4) != 0x02014b50) throw std::runtime_error("bad central directory");
    const std::uint32_t name_len = get_le(b, at + 28, 2);
    // Each central record is 46 fixed bytes, then name, extra field and comment, whose lengths sit
    // at 28, 30 and 32.
    const std::size_t next = at + 46 + name_len + get_le(b, at + 30, 2) + get_le(b, at + 32, 2);
    // All name_len bytes are compared with the whole name, so "a" does not match "ab". Every
    // matching record is patched, not only the first.
    if (b.compare(at + 46, name_len, name) == 0) {
      const std::size_t local = get_le(b, at + 42, 4);
      if (get_le(b, local, 4) != 0x04034b50) throw std::runtime_error("bad local header");
      put_le32(b, at + 24, size);
      put_le32(b, local + 22, size);
      found = true;
    }
    at = next;
  }
  if (!found) throw std::runtime_error("no entry " + name);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
}

void damage_entry(const std::filesystem::path& path, const std::string& marker) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = bytes.find(marker);
  if (at == std::string::npos) throw std::runtime_error("marker not found");
  // XOR with 0x55 always changes the byte; the marker stays intact, so a second call restores it.
  bytes[at + marker.size()] ^= 0x55;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace aiget::testing
