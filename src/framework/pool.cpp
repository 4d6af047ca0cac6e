#include "framework/pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace fw {

struct ThreadPool::State {
  std::size_t size;
  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::condition_variable idle;
  std::condition_variable rest_over;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t running = 0;
  std::size_t resting = 0;  // running jobs inside rest()
  bool stopping = false;
  bool rests_ended = false;
};

namespace {

void worker(std::shared_ptr<ThreadPool::State> s) {
  std::unique_lock lock(s->mutex);
  while (true) {
    s->wake.wait(lock, [&] { return s->stopping || !s->jobs.empty(); });
    if (s->stopping) return;
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    ++s->running;
    lock.unlock();
    // Jobs of the application are guarded where they are made (they know their call); this
    // is the last resort that keeps the thread and the counts right.
    try {
      job();
      job = nullptr;
    } catch (...) {
      job = nullptr;
      std::fputs("internal error: a pool job failed\n", stderr);
    }
    lock.lock();
    --s->running;
    if (s->jobs.empty() && s->running == s->resting) s->idle.notify_all();
  }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) : state_(std::make_shared<State>()) {
  state_->size = threads ? threads : 1;
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    // Grow up to the limit when every started thread is busy.
    if (state_->threads < state_->size && state_->running + state_->jobs.size() > state_->threads) {
      try {
        std::thread(worker, state_).detach();
        ++state_->threads;
      } catch (...) {
        // A started thread will take the job later; with none, the job cannot run: take it
        // back and let the caller answer the failure.
        if (state_->threads == 0) {
          state_->jobs.pop_back();
          throw;
        }
      }
    }
  }
  state_->wake.notify_one();
}

bool ThreadPool::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs.empty() && state_->running == state_->resting;
}

void ThreadPool::drain() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock,
                    [&] { return state_->jobs.empty() && state_->running == state_->resting; });
}

bool ThreadPool::rest(std::chrono::milliseconds d) {
  std::unique_lock lock(state_->mutex);
  ++state_->resting;
  if (state_->jobs.empty() && state_->running == state_->resting) state_->idle.notify_all();
  bool ended = state_->rest_over.wait_for(lock, d, [&] { return state_->rests_ended; });
  --state_->resting;
  return !ended;
}

void ThreadPool::end_rests() {
  {
    std::lock_guard lock(state_->mutex);
    state_->rests_ended = true;
  }
  state_->rest_over.notify_all();
}

}  // namespace fw
