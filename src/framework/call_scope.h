// The call that a thread is working for, and the guard that turns a failure escaping a job
// into that call's answer instead of ending the program.
#pragma once

#include <functional>
#include <string_view>

#include "framework/command.h"

namespace fw {

// Marks the current thread as working for `call` until the scope ends. Tasks and blocking
// jobs spawned meanwhile inherit it.
class CallScope {
 public:
  explicit CallScope(ReplyChannel::Weak call);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The call of the current thread; empty outside any call.
  static ReplyChannel::Weak current();

 private:
  ReplyChannel::Weak previous_;
};

// The answer text of a failure that escaped a command.
std::string internal_error_text(std::string_view what);

// Runs `job` for `call`. An exception that escapes it is written to standard error and
// answers the call with "internal error: <what>" (when it is still open). Never throws.
void run_guarded(const ReplyChannel::Weak& call, const std::function<void()>& job) noexcept;

}  // namespace fw
