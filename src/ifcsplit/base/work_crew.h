// A few threads that run one step together and then wait for the next: the parallel index
// runs three steps per block of input, so starting threads per step would cost more than it
// saves.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "sys/mutex.h"

namespace ifcsplit {

class WorkCrew {
 public:
  // `size` workers in all, the calling thread among them. When the system refuses a thread,
  // the crew is smaller (size() tells).
  explicit WorkCrew(std::size_t size);
  ~WorkCrew();
  WorkCrew(const WorkCrew&) = delete;
  WorkCrew& operator=(const WorkCrew&) = delete;

  std::size_t size() const { return helpers_.size() + 1; }
  // Runs step(0) ... step(size() - 1), one per worker, and returns when all have returned.
  void run(const std::function<void(std::size_t)>& step) ORDRA_EXCLUDES(mutex_);

 private:
  void help(std::size_t worker) ORDRA_EXCLUDES(mutex_);

  sys::Mutex mutex_;
  sys::CondVar start_;  // a new round, or closing
  sys::CondVar done_;   // a helper finished its step
  const std::function<void(std::size_t)>* step_ ORDRA_GUARDED_BY(mutex_) = nullptr;
  std::size_t round_ ORDRA_GUARDED_BY(mutex_) = 0;
  std::size_t running_ ORDRA_GUARDED_BY(mutex_) = 0;  // helpers still in this round's step
  bool closing_ ORDRA_GUARDED_BY(mutex_) = false;
  // Made by the constructor and only read after it: no lock.
  std::vector<std::thread> helpers_;
};

}  // namespace ifcsplit
