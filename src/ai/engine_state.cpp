#include "ai/state.h"

namespace ai {

void EngineState::stop() {
  stopping_.fetch_add(1);
  struct Done {
    std::atomic<int>& stopping;
    ~Done() { stopping.fetch_sub(1); }
  } done{stopping_};
  sys::MutexLock lock(mutex_);
  // Waiting for the reap is what keeps an exiting program from leaving the server behind as
  // a zombie or running process; a killed process ends at once.
  if (engine_) engine_->child.kill_and_wait();
  engine_.reset();
}

}  // namespace ai
