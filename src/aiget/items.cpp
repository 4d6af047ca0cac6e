#include "aiget/items.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

#include "sys/fs.h"

namespace aiget {

namespace {

std::string first12(const std::string& digest) {
  return digest.substr(0, 12);
}

// Trims Unicode white space (line ends included) at both ends of valid UTF-8 text.
std::string_view trim(std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(bytes, begin, prev, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

DownloadItem make_download_item(const PackFile& file, const std::string& mirror,
                                const std::string& local_name, const std::string& mirror_name) {
  return DownloadItem{{file.url, mirror + "/" + mirror_name}, local_name, file.sha256};
}

std::vector<DownloadItem> download_list(const Pack& pack) {
  std::vector<DownloadItem> items;
  items.push_back(make_download_item(pack.engine, pack.mirror, kEngineArchive,
                                     "engine-" + first12(pack.engine.sha256) + ".zip"));
  for (const PackFile& f : pack.files) {
    items.push_back(make_download_item(f, pack.mirror, f.as, pack.pack + "/" + f.as));
  }
  return items;
}

std::string engine_folder_name(const std::string& sha256) {
  std::string name = "e-" + first12(sha256);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

bool is_item_installed(const sys::Path& folder, const DownloadItem& item) {
  if (item.as == kEngineArchive) {
    auto text = sys::read_file(folder / "engine.ok");
    if (!text || !sys::is_valid_utf8(*text)) return false;
    return trim(*text) == engine_folder_name(item.sha256);
  }
  auto meta = sys::metadata(folder / item.as);
  return meta && !meta->is_dir;
}

std::uint64_t folder_size(const sys::Path& folder) {
  auto entries = sys::read_dir(folder);
  if (!entries) return 0;
  std::uint64_t sum = 0;
  for (const sys::DirEntry& e : *entries) {
    if (e.meta.is_dir || e.meta.is_symlink) continue;
    sum += e.meta.size;
  }
  return sum;
}

}  // namespace aiget
