// Admitted calls on their way to the dispatcher, in the order they arrived. A call whose body
// takes long to read (a large JSON text) is read on the blocking pool, so the event loop stays
// free meanwhile; calls behind it wait for it, so the dispatcher still sees every call in
// arrival order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/channel.h"
#include "sys/result.h"

namespace fw {

class CallQueue {
 public:
  using Job = std::function<void()>;
  // `deliver` runs on the event-loop thread; `to_loop` queues a job there; `to_pool` runs a
  // job on the blocking pool.
  CallQueue(std::function<void(IncomingCall)> deliver, std::function<void(Job)> to_loop,
            std::function<void(Job)> to_pool);

  // Event-loop thread only. A call whose body is complete.
  void push(IncomingCall call);
  // Event-loop thread only. `body` runs on the pool and gives the call's JSON body; its
  // failure is the call's answer, and the call goes no further.
  void push_reading(IncomingCall call, std::function<sys::Result<Json>()> body);

  // One JSON value, or none.
  static std::optional<Json> parse(std::string_view text);

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace fw
