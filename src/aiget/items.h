// The download list made from the manifest, and the small folder tests that the pack command
// and the download share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aiget/manifest.h"
#include "sys/path.h"

namespace aiget {

inline constexpr const char* kEngineArchive = "engine.zip";

struct DownloadItem {
  std::vector<std::string> urls;  // the file's own address, then the mirror copy
  std::string as;                 // local name in the target folder
  std::string sha256;
};

DownloadItem make_download_item(const PackFile& file, const std::string& mirror,
                                const std::string& local_name, const std::string& mirror_name);
// The engine archive first, then the model files in manifest order.
std::vector<DownloadItem> download_list(const Pack& pack);

// "e-" and the digest's first 12 characters in lower case.
std::string engine_folder_name(const std::string& sha256);

// The engine: "engine.ok" names this archive's engine folder (the folder itself is not
// examined). A model file: it exists as a file (links followed).
bool is_item_installed(const sys::Path& folder, const DownloadItem& item);

// Bytes of the entries directly in the folder that are neither folders nor links; 0 when the
// folder cannot be listed.
std::uint64_t folder_size(const sys::Path& folder);

}  // namespace aiget
