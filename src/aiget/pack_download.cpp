#include "aiget/pack_download.h"

#include <system_error>
#include <thread>

#include "aiget/download.h"
#include "sys/error.h"
#include "sys/fs.h"

namespace aiget {

void PackDownload::start(std::vector<DownloadItem> items, const sys::Path& folder,
                         const sys::Path& marker, const PackTiming& timing, sys::FsEnv& env) {
  // Under the gate that pause holds while writing the marker: a pause between the two would
  // otherwise leave its marker behind a running download.
  sys::MutexLock gate(gate_);
  (void)sys::remove_file(marker);
  {
    sys::MutexLock lock(error_mutex_);
    error_.reset();
  }
  pause_requested_.exchange(false);
  if (running_.exchange(true)) {
    resume_.exchange(true);
    return;
  }
  resume_.exchange(false);
  DownloadJob job{std::move(items), folder, shared_from_this(), timing, &env};
  try {
    std::thread(download_pack, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // No thread: nothing runs, and the page sees why and may try again.
    running_.exchange(false);
    sys::MutexLock lock(error_mutex_);
    error_ = sys::Error::os(e.code().value());
  }
}

void PackDownload::pause(const std::function<void()>& write_marker) {
  sys::MutexLock gate(gate_);
  resume_.exchange(false);
  pause_requested_.store(true);
  write_marker();
}

std::optional<sys::Error> PackDownload::error() const {
  sys::MutexLock lock(error_mutex_);
  return error_;
}

bool PackDownload::end_run(const Outcome& outcome) {
  sys::MutexLock gate(gate_);
  if (outcome.end == Outcome::End::paused && resume_.exchange(false)) {
    pause_requested_.exchange(false);
    return true;
  }
  if (outcome.end == Outcome::End::failed) {
    sys::MutexLock lock(error_mutex_);
    error_ = outcome.error;
  }
  resume_.exchange(false);
  running_.exchange(false);
  return false;
}

}  // namespace aiget
