#include <csignal>

#include "ai/state.h"
#include "sys/process.h"

namespace ai {

void stop_engine(const fw::AppRef& app) {
  Ai& state = app.state<Ai>();
  std::optional<EngineProcess> engine;
  {
    std::lock_guard lock(state.mutex);
    engine = std::exchange(state.engine, std::nullopt);
  }
  if (engine) sys::kill_process(engine->child);
}

}  // namespace ai
