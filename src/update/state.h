// The update state: the status record the page polls and the busy flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace update {

struct UpdateStatus {
  std::string state;
  std::string current;
  std::string version;
  std::string notes;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string error;
};

struct Upd {
  std::mutex mutex;  // guards status; taken for one copy or one write at a time
  UpdateStatus status;
  std::atomic<bool> active{false};
};

}  // namespace update
