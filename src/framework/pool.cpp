#include "framework/pool.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include "sys/mutex.h"

namespace fw {

struct ThreadPool::State {
  std::size_t size;  // set before the first thread starts
  sys::Mutex mutex;
  sys::CondVar wake;
  sys::CondVar idle;
  sys::CondVar rest_over;
  std::deque<std::function<void()>> jobs ORDRA_GUARDED_BY(mutex);
  std::size_t threads ORDRA_GUARDED_BY(mutex) = 0;
  std::size_t running ORDRA_GUARDED_BY(mutex) = 0;
  std::size_t resting ORDRA_GUARDED_BY(mutex) = 0;  // running jobs inside rest()
  bool stopping ORDRA_GUARDED_BY(mutex) = false;
  bool rests_ended ORDRA_GUARDED_BY(mutex) = false;

  bool all_idle() const ORDRA_REQUIRES(mutex) { return jobs.empty() && running == resting; }
};

namespace {

void worker(std::shared_ptr<ThreadPool::State> s) {
  ThreadPool::State& st = *s;
  st.mutex.lock();
  while (true) {
    while (!st.stopping && st.jobs.empty()) st.wake.wait(st.mutex);
    if (st.stopping) break;
    auto job = std::move(st.jobs.front());
    st.jobs.pop_front();
    ++st.running;
    st.mutex.unlock();
    // Jobs of the application are guarded where they are made (they know their call); this
    // is the last resort that keeps the thread and the counts right.
    try {
      job();
      job = nullptr;
    } catch (...) {
      job = nullptr;
      std::fputs("internal error: a pool job failed\n", stderr);
    }
    st.mutex.lock();
    --st.running;
    if (st.all_idle()) st.idle.notify_all();
  }
  st.mutex.unlock();
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) : state_(std::make_shared<State>()) {
  state_->size = threads ? threads : 1;
}

ThreadPool::~ThreadPool() {
  {
    sys::MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void ThreadPool::post(std::function<void()> job) {
  {
    sys::MutexLock lock(state_->mutex);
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
  sys::MutexLock lock(state_->mutex);
  return state_->all_idle();
}

void ThreadPool::drain() {
  sys::MutexLock lock(state_->mutex);
  while (!state_->all_idle()) state_->idle.wait(state_->mutex);
}

bool ThreadPool::rest(std::chrono::milliseconds d) {
  sys::MutexLock lock(state_->mutex);
  ++state_->resting;
  if (state_->all_idle()) state_->idle.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + d;
  while (!state_->rests_ended &&
         state_->rest_over.wait_until(state_->mutex, deadline) == std::cv_status::no_timeout) {
  }
  const bool ended = state_->rests_ended;
  --state_->resting;
  return !ended;
}

void ThreadPool::end_rests() {
  {
    sys::MutexLock lock(state_->mutex);
    state_->rests_ended = true;
  }
  state_->rest_over.notify_all();
}

}  // namespace fw
