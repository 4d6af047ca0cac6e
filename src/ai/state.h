// The local engine state and the AI pack download state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"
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

struct Ai {
  std::mutex mutex;  // guards engine; held while a server is tested, replaced or started
  std::optional<EngineProcess> engine;
  // Stops waiting for the lock or holding it; a start under way gives up while it is not 0,
  // so a stop never waits out a start's health wait.
  std::atomic<int> stopping{0};
};

struct DownloadProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> pause_requested{false};
};

// Five parts, each shared on its own so that the download thread holds its own references.
// Lock order: gate before error.
struct Get {
  std::shared_ptr<DownloadProgress> progress = std::make_shared<DownloadProgress>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  struct ErrorText {
    std::mutex mutex;  // guards text
    std::string text;
  };
  std::shared_ptr<ErrorText> error = std::make_shared<ErrorText>();
  std::shared_ptr<std::atomic<bool>> resume = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::mutex> gate = std::make_shared<std::mutex>();  // guards no data
};

// Ends the recorded inference server, if one runs, and a start under way: that start gives up
// at once and reaps its server, then the lock is taken.
void stop_engine(const fw::AppRef& app);

}  // namespace ai
