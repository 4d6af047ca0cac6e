// A fixed set of threads running queued jobs; threads start on first use.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  // Does not wait for running jobs (one may wait on the user or the network at exit); the
  // threads end when their job does.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  // Waits until no job is queued or running, not counting jobs that rest.
  void drain();
  // Sleeps the calling job (one of this pool's) for `d`; meanwhile it keeps its thread but
  // counts as idle for drain() and idle(), so a long wait at start-up holds up no drain.
  // False when end_rests() cut it short.
  bool rest(std::chrono::milliseconds d);
  // Wakes every resting job, and later rests end at once.
  void end_rests();
  bool idle() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fw
