// A mutex that clang's lock analysis (-Wthread-safety) understands: members declared
// ORDRA_GUARDED_BY(mutex_) may only be touched with it held, and the analysis build checks it.
// libstdc++'s std::mutex carries no such annotations, hence this thin wrapper.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ORDRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORDRA_THREAD_ANNOTATION(x)
#endif

#define ORDRA_CAPABILITY(x) ORDRA_THREAD_ANNOTATION(capability(x))
#define ORDRA_SCOPED_CAPABILITY ORDRA_THREAD_ANNOTATION(scoped_lockable)
#define ORDRA_GUARDED_BY(x) ORDRA_THREAD_ANNOTATION(guarded_by(x))
#define ORDRA_PT_GUARDED_BY(x) ORDRA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ORDRA_REQUIRES(...) ORDRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORDRA_EXCLUDES(...) ORDRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORDRA_ACQUIRE(...) ORDRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORDRA_RELEASE(...) ORDRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORDRA_TRY_ACQUIRE(...) ORDRA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ORDRA_NO_THREAD_SAFETY_ANALYSIS ORDRA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace sys {

class ORDRA_CAPABILITY("mutex") Mutex {
 public:
  void lock() ORDRA_ACQUIRE() { m_.lock(); }
  void unlock() ORDRA_RELEASE() { m_.unlock(); }
  bool try_lock() ORDRA_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex m_;
};

// Holds a Mutex for its scope; the analysis knows the guarded members are reachable inside.
class ORDRA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ORDRA_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() ORDRA_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

// A condition variable over a Mutex the caller holds. Waits are written as loops in the
// caller (`while (!ready) cv.wait(mu);`), where the analysis sees the lock.
class CondVar {
 public:
  void wait(Mutex& m) ORDRA_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  template <typename Clock, typename Duration>
  std::cv_status wait_until(Mutex& m, const std::chrono::time_point<Clock, Duration>& when)
      ORDRA_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    const std::cv_status status = cv_.wait_until(lock, when);
    lock.release();
    return status;
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

// Holds a Mutex from take() until it is destroyed, for an object that keeps a lock for its
// whole life on some paths only, which a scoped MutexLock cannot say. The analysis follows no
// lock from one function to the next: take() belongs in the owner's constructor and the
// release comes with the owner's end, the two places the analysis leaves unchecked.
class MutexHold {
 public:
  MutexHold() = default;
  ~MutexHold() {
    if (m_ != nullptr) m_->unlock();
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  // At most once.
  void take(Mutex& m) ORDRA_ACQUIRE(m) {
    m.lock();
    m_ = &m;
  }

 private:
  Mutex* m_ = nullptr;
};

}  // namespace sys
