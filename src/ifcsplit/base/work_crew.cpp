/*
 * Parks size() − 1 helper threads on start_. run() publishes a pointer to the step, sets running_
 * to the helper count, bumps round_, runs step(0) itself and waits on done_ until running_ reaches
 * zero. Each helper remembers the last round it ran, so it runs every step once. The destructor
 * sets closing_ and joins.
 */
#include "ifcsplit/base/work_crew.h"

#include <system_error>

namespace ifcsplit {

WorkCrew::WorkCrew(std::size_t size) {
  for (std::size_t w = 1; w < size; ++w) {
    try {
      // Helpers take the numbers from 1 up; step(0) is run by the calling thread.
      helpers_.emplace_back([this, w] { help(w); });
    } catch (const std::system_error&) {
      break;  // fewer workers: the steps are shared out by size()
    }
  }
}

WorkCrew::~WorkCrew() {
  {
    sys::MutexLock lock(mutex_);
    closing_ = true;
  }
  start_.notify_all();
  for (auto& t : helpers_) t.join();
}

void WorkCrew::run(const std::function<void(std::size_t)>& step) {
  {
    sys::MutexLock lock(mutex_);
    step_ = &step;
    running_ = helpers_.size();
    ++round_;
  }
  start_.notify_all();
  step(0);
  sys::MutexLock lock(mutex_);
  while (running_ != 0) done_.wait(mutex_);
  // Cleared only once every helper has returned, because the pointer is to run's own argument.
  step_ = nullptr;
}

void WorkCrew::help(std::size_t worker) {
  std::size_t seen = 0;
  while (true) {
    const std::function<void(std::size_t)>* step = nullptr;
    {
      sys::MutexLock lock(mutex_);
      while (!closing_ && round_ == seen) start_.wait(mutex_);
      if (closing_) return;
      seen = round_;
      step = step_;
    }
    (*step)(worker);
    {
      sys::MutexLock lock(mutex_);
      --running_;
    }
    done_.notify_one();
  }
}

}  // namespace ifcsplit
