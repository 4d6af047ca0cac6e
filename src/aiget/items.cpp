/*
 * Builds the pack's download list from the manifest and answers questions about items already on
 * disk. The engine archive comes first, then each pack file. Each item has its manifest address
 * first and a mirror address second. The engine counts as installed when "engine.ok" names the
 * folder derived from its digest. Any other item counts as installed when something that is not a
 * folder exists under its local name. folder_size sums the folder's plain files, which is how
 * progress is shown when no thread is running.
 */
#include "aiget/items.h"

#include <cstdint>
#include <string_view>

#include "ai/folder.h"
#include "sys/ascii.h"
#include "sys/copy_file.h"
#include "sys/fs.h"

namespace aiget {

namespace {

// The first 12 characters (Unicode scalar values, not bytes), so a cut never splits one.
std::string first12(const std::string& digest) {
  // Only lead bytes are counted; continuation bytes are skipped. For a 64-character hex digest,
  // the loop returns the first 12 when it reaches index 12. A digest of 12 characters or fewer is
  // returned whole.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const auto byte = static_cast<unsigned char>(digest[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (characters == 12) return digest.substr(0, i);
    ++characters;
  }
  return digest;
}

}  // namespace

DownloadItem make_download_item(const PackFile& file, const std::string& mirror,
                                const std::string& local_name, const std::string& mirror_name) {
  return DownloadItem{{file.url, mirror + "/" + mirror_name}, local_name, file.sha256};
}

std::vector<DownloadItem> download_list(const Pack& pack) {
  std::vector<DownloadItem> items;
  // The engine stays first, because the command code checks items.front() for the engine.
  items.push_back(make_download_item(pack.engine, pack.mirror, kEngineArchive,
                                     "engine-" + first12(pack.engine.sha256) + ".zip"));
  for (const PackFile& f : pack.files) {
    items.push_back(make_download_item(f, pack.mirror, f.as, pack.pack + "/" + f.as));
  }
  return items;
}

std::string engine_folder_name(const std::string& sha256) {
  // Both unpacking and the installed check use this one function, so the folder name and the
  // marker always agree. The archive's mirror name above is not lower-cased.
  return sys::to_lower("e-" + first12(sha256));
}

bool is_item_installed(const sys::Path& folder, const DownloadItem& item) {
  if (item.as == kEngineArchive) {
    auto name = ai::read_engine_marker(folder);
    return name && *name == engine_folder_name(item.sha256);
  }
  auto meta = sys::metadata(folder / item.as);
  // A file of any size counts as installed. The digest is checked only before a work file is
  // renamed into place.
  return meta && !meta->is_dir;
}

std::uint64_t folder_size(const sys::Path& folder) {
  auto entries = sys::read_dir(folder);
  if (!entries) return 0;
  std::uint64_t sum = 0;
  for (const sys::DirEntry& e : *entries) {
    // Folders and links are skipped, but the ".part" work files are counted, so partly downloaded
    // bytes show as done.
    if (e.meta.is_dir || e.meta.is_symlink) continue;
    // An import's work file is no part of the pack.
    if (sys::is_copy_work_file_name(e.name)) continue;
    sum += e.meta.size;
  }
  return sum;
}

}  // namespace aiget
