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
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
      if (i >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    if (i < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(z));
    auto index = static_cast<zip_uint64_t>(i);
    if (e.unix_mode) {
      zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16);
    } else {
      zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_DOS, 0);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

void damage_entry(const std::filesystem::path& path, const std::string& marker) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = bytes.find(marker);
  if (at == std::string::npos) throw std::runtime_error("marker not found");
  bytes[at + marker.size()] ^= 0x55;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace aiget::testing
