// For tests that call a task command directly: hands it a reply channel, waits until the
// application's pools are idle and answers what the command answered.
#pragma once

#include <functional>
#include <memory>

#include "framework/app.h"
#include "framework/command.h"
#include "sys/mutex.h"

namespace fw::testing {

inline CommandReply await_reply(const AppRef& app,
                                const std::function<void(ReplyChannel)>& command) {
  struct Slot {
    sys::Mutex mutex;
    CommandReply reply ORDRA_GUARDED_BY(mutex);
  };
  auto slot = std::make_shared<Slot>();
  command(ReplyChannel([slot](CommandReply r) {
    sys::MutexLock lock(slot->mutex);
    slot->reply = std::move(r);
  }));
  app.drain();
  sys::MutexLock lock(slot->mutex);
  return slot->reply;
}

}  // namespace fw::testing
