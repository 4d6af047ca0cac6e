// For tests that call a task command directly: hands it a reply channel, waits until the
// application's pools are idle and answers what the command answered.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "framework/app.h"
#include "framework/command.h"

namespace fw::testing {

inline CommandReply await_reply(const AppRef& app,
                                const std::function<void(ReplyChannel)>& command) {
  auto slot = std::make_shared<std::pair<std::mutex, CommandReply>>();
  command(ReplyChannel([slot](CommandReply r) {
    std::lock_guard lock(slot->first);
    slot->second = std::move(r);
  }));
  app.drain();
  std::lock_guard lock(slot->first);
  return slot->second;
}

}  // namespace fw::testing
