// The AI pack download thread: probes every address for sizes, fetches missing items into
// work files in resumable pieces, retries with waits and a change of address, verifies each
// file's SHA-256, unpacks the engine and puts the model files in place. Nothing unverified is
// ever installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aiget/items.h"
#include "aiget/pack_download.h"
#include "aiget/settings.h"
#include "sys/fs_env.h"
#include "sys/path.h"

namespace aiget {

struct DownloadJob {
  std::vector<DownloadItem> items;
  sys::Path folder;
  std::shared_ptr<PackDownload> state;
  PackTiming timing;
  sys::FsEnv* env;  // opens the work files and what is installed
};

// Runs until a run ends with success, an error or a pause that no resume request followed;
// the state stores the error of the last run and clears its running flag under the gate.
void download_pack(DownloadJob job);

// The folder joined with the local name and ".part".
sys::Path part_path(const sys::Path& folder, const std::string& local_name);

// Bytes of item i present: its probed size when installed, else its work file's length
// capped at the probed size (0 without a work file).
std::uint64_t present_bytes(const sys::Path& folder, const std::vector<DownloadItem>& items,
                            const std::vector<std::uint64_t>& sizes, std::size_t i);

// Removes the work file of every item already installed in the folder: a run stopped between
// installing an item and removing its work file leaves one that nothing needs. Only a plain
// file under the work file's own name is removed.
void remove_finished_work_files(const sys::Path& folder, const std::vector<DownloadItem>& items);

}  // namespace aiget
