/*
 * Answers the pack command with a compact JSON status record built from the shared download state
 * and the folders on disk. It reports "off" when this build's identifier is not one of the
 * siblings, either folder is unknown or the manifest cannot be read. A found folder that is ready,
 * holds "mmproj.gguf" and has the manifest's engine installed is reported "ready" with done equal
 * to total. Otherwise "start" and "pause" act on the download first, and the state is then chosen
 * from the thread's flags, its error and the "paused" marker file.
 */
#include "aiget/command.h"

#include <algorithm>
#include <optional>

#include "ai/folder.h"
#include "aiget/download.h"
#include "aiget/items.h"
#include "aiget/manifest.h"
#include "aiget/settings.h"
#include "framework/json.h"
#include "sys/copy_file.h"
#include "sys/error.h"
#include "sys/fs.h"

namespace aiget {

namespace {

struct Counters {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

std::string status_json(std::string_view state, Counters c, std::string_view error) {
  std::string out = "{\"state\":";
  fw::append_json_string(out, state);
  out += ",\"done\":" + std::to_string(c.done) + ",\"total\":" + std::to_string(c.total) +
         ",\"error\":";
  fw::append_json_string(out, sys::lossy_utf8(error));
  out += "}";
  return out;
}

std::string off() {
  return status_json("off", {}, "");
}

}  // namespace

std::string ordra_ai_get(const fw::AppRef& app, PackDownload& download, std::string_view action) {
  const std::string& id = app.config().identifier;
  auto siblings = ai::sibling_identifiers(app);
  if (std::find(siblings.begin(), siblings.end(), id) == siblings.end()) return off();
  auto own = ai::own_ai_folder(app);
  auto found = ai::find_ai_folder(app);
  if (!own || !found) return off();
  const auto& settings = app.state<PackSettings>();
  auto pack = read_manifest(settings.manifest);
  if (!pack) return off();

  const std::uint64_t total = manifest_total(*pack);
  std::vector<DownloadItem> items = download_list(*pack);
  // items.front() is the engine archive, because download_list puts it first. So "ready" also
  // needs the exact engine this manifest names, not just any engine program.
  if (ai::is_ai_folder_ready(*found) && sys::is_existing_file(*found / "mmproj.gguf") &&
      is_item_installed(*found, items.front())) {
    // Work files are cleared only while no thread runs, so a download in progress never loses a
    // file it is writing.
    if (!download.running()) remove_finished_work_files(*found, items);
    return status_json("ready", {total, total}, "");
  }
  // A ready folder, possibly a sibling's, gets the missing items. For example, when the own folder
  // is empty and a sibling is ready without "mmproj.gguf", the download goes into the sibling's
  // folder.
  const sys::Path target = ai::is_ai_folder_ready(*found) ? *found : *own;
  const sys::Path marker = *own / "paused";

  if (action == "start") {
    sys::remove_stale_copy_work_files(*own, app.fs_env());
    download.start(std::move(items), target, marker, settings.timing, app.fs_env());
  } else if (action == "pause") {
    // The marker is an empty file in the own folder. Any failure to make it is ignored. It keeps
    // the state "paused" after the thread has ended, even across restarts.
    download.pause([&] {
      if (sys::create_dir_all(*own)) {
        if (auto f = sys::File::create(marker, app.fs_env())) (void)f->close();
      }
    });
  }

  // The status record is where a failure becomes its text.
  const std::optional<sys::Error> failure = download.error();
  const std::string error = failure ? failure->text() : std::string();
  const bool running = download.running();
  const bool pause_requested = download.pause_requested();
  // The size is capped at total, so extra files in the folder cannot make done exceed total.
  const Counters folder{std::min(folder_size(target), total), total};
  if (running) {
    Counters thread{download.done(), download.total()};
    // Until the thread has probed and set its total, which is 0 before then, the folder's own
    // counters are shown.
    if (thread.total == 0) thread = folder;
    // For a run with a pause requested: "paused" when no error is stored, else "error".
    std::string_view state = !pause_requested ? "getting" : error.empty() ? "paused" : "error";
    return status_json(state, thread, error);
  }
  // Once no thread runs, a stored error outranks a pause. Without either, the marker file alone
  // still means "paused".
  std::string_view state = !error.empty()                  ? "error"
                           : pause_requested               ? "paused"
                           : sys::is_existing_file(marker) ? "paused"
                                                           : "none";
  return status_json(state, folder, error);
}

}  // namespace aiget
