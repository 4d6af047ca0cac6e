// Reading and writing the update status record; each takes the lock for itself alone.
#pragma once

#include <mutex>
#include <string>

#include "update/state.h"

namespace update {

inline UpdateStatus copy_status(Upd& upd) {
  std::lock_guard lock(upd.mutex);
  return upd.status;
}

// Runs `change` on the stored record under the lock; it must only assign fields.
template <typename F>
void write_status(Upd& upd, F change) {
  std::lock_guard lock(upd.mutex);
  change(upd.status);
}

// The record as the page gets it: keys in the record's order, no white space.
std::string status_json(const UpdateStatus& status);

}  // namespace update
