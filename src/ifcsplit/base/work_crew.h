// A few threads that run one step together and then wait for the next: the parallel index
// runs three steps per block of input, so starting threads per step would cost more than it
// saves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
  void run(const std::function<void(std::size_t)>& step);

 private:
  void help(std::size_t worker);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* step_ = nullptr;
  std::size_t round_ = 0;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace ifcsplit
