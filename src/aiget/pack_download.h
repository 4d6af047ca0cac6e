// The AI pack download state, shared by the pack command and the download thread: the
// thread keeps the object alive through its own shared pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aiget/items.h"
#include "aiget/settings.h"
#include "sys/fs_env.h"
#include "sys/mutex.h"
#include "sys/path.h"
#include "sys/result.h"

namespace aiget {

// How a fetch or a run ends. A pause is a request honoured, not a failure.
struct [[nodiscard]] Outcome {
  enum class End { done, paused, failed };
  End end = End::done;
  std::optional<sys::Error> error;  // only when failed
};

class PackDownload : public std::enable_shared_from_this<PackDownload> {
 public:
  // The command's side. Under the gate: removes the pause marker, clears the error and a pause
  // request, then resumes the download that runs or starts the thread on `items` into
  // `folder` with `timing`, its files opened with `env`. The object must be owned by a shared
  // pointer.
  void start(std::vector<DownloadItem> items, const sys::Path& folder, const sys::Path& marker,
             const PackTiming& timing, sys::FsEnv& env) ORDRA_EXCLUDES(gate_, error_mutex_);
  // Under the gate: asks the download to pause, then runs `write_marker`, so that no start
  // comes between the request and its marker.
  void pause(const std::function<void()>& write_marker) ORDRA_EXCLUDES(gate_);

  // The failure of the last run, none while it runs or after a success or a pause.
  std::optional<sys::Error> error() const ORDRA_EXCLUDES(error_mutex_);
  bool running() const { return running_.load(); }
  bool pause_requested() const { return pause_requested_.load(); }
  std::uint64_t done() const { return done_.load(); }
  std::uint64_t total() const { return total_.load(); }

  // The download thread's side.
  void set_done(std::uint64_t bytes) { done_.store(bytes); }
  void set_total(std::uint64_t bytes) { total_.store(bytes); }
  // At the end of a run, under the gate: true when the run was paused and a resume came
  // since, so the thread runs again; otherwise stores the run's failure (if any) and ends.
  bool end_run(const Outcome& outcome) ORDRA_EXCLUDES(gate_, error_mutex_);

 private:
  // Orders start, pause and the end of a run; guards the pause marker file, no data.
  // Lock order: gate before error.
  sys::Mutex gate_;
  mutable sys::Mutex error_mutex_;
  std::optional<sys::Error> error_ ORDRA_GUARDED_BY(error_mutex_);
  std::atomic<bool> running_{false};
  std::atomic<bool> resume_{false};
  std::atomic<bool> pause_requested_{false};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
};

}  // namespace aiget
