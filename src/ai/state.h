// The local engine state: the running inference server, if any.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/mutex.h"
#include "sys/path.h"
#include "sys/process.h"

namespace ai {

// A started inference server. The key is never written anywhere but to the server's
// command line.
struct EngineProcess {
  sys::Child child;
  std::string api_key;
  sys::Path program;
  std::uint16_t port = 0;
};

class EngineState {
 public:
  // Runs `use` on the recorded server with the lock held: it is held while a server is tested,
  // replaced or started, so two chats never start two servers.
  template <typename F>
  auto with_engine(F use) ORDRA_EXCLUDES(mutex_) {
    sys::MutexLock lock(mutex_);
    return use(engine_);
  }

  // True while a stop waits for the lock or holds it; a start under way gives up then, so a
  // stop never waits out a start's health wait.
  bool stopping() const { return stopping_.load() != 0; }

  // Ends the recorded server, if one runs, and a start under way: that start gives up at once
  // and reaps its server, then the lock is taken.
  void stop() ORDRA_EXCLUDES(mutex_);

 private:
  sys::Mutex mutex_;
  std::optional<EngineProcess> engine_ ORDRA_GUARDED_BY(mutex_);
  std::atomic<int> stopping_{0};
};

}  // namespace ai
