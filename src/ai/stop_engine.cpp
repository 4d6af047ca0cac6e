#include "ai/state.h"

namespace ai {

void stop_engine(const fw::AppRef& app) {
  Ai& state = app.state<Ai>();
  state.stopping.fetch_add(1);
  struct Done {
    std::atomic<int>& stopping;
    ~Done() { stopping.fetch_sub(1); }
  } done{state.stopping};
  std::lock_guard lock(state.mutex);
  // Waiting for the reap is what keeps an exiting program from leaving the server behind as
  // a zombie or running process; a killed process ends at once.
  if (state.engine) state.engine->child.kill_and_wait();
  state.engine.reset();
}

}  // namespace ai
