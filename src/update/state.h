// The update state: the status record the page polls and the busy flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sys/mutex.h"

namespace update {

struct UpdateStatus {
  std::string state;
  std::string current;
  std::string version;
  std::string notes;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string error;
};

class UpdateState {
 public:
  // A copy of the record; the lock is taken for the copy alone.
  UpdateStatus status() ORDRA_EXCLUDES(mutex_) {
    sys::MutexLock lock(mutex_);
    return status_;
  }

  // Runs `change` on the stored record under the lock; it must only assign fields.
  template <typename F>
  void change_status(F change) ORDRA_EXCLUDES(mutex_) {
    sys::MutexLock lock(mutex_);
    change(status_);
  }

  // Marks an update task as running; false when one already runs.
  bool begin_task() { return !active_.exchange(true); }
  void end_task() { active_.exchange(false); }

 private:
  sys::Mutex mutex_;
  UpdateStatus status_ ORDRA_GUARDED_BY(mutex_);
  std::atomic<bool> active_{false};
};

}  // namespace update
