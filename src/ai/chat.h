// The chat command: the page's chat-completion request, forwarded to the local inference
// server, which is started on demand and kept running between requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "ai/engine.h"
#include "ai/engine_http.h"
#include "framework/app.h"
#include "framework/command.h"
#include "sys/result.h"

namespace ai {

// The largest request body, 24 MiB.
inline constexpr std::size_t kMaxChatBody = 25165824;

// The bounds of a chat: each start's health wait, the whole chat exchange and its answer.
struct ChatLimits {
  HealthWait health;
  std::chrono::milliseconds exchange = std::chrono::seconds(900);
  std::size_t max_answer = kMaxEngineAnswer;
};

// The blocking job: reuses, replaces or starts the server under the engine state's lock,
// then sends the request without it. Answers the server's answer body or an error text.
sys::Result<fw::Buffer> forward_chat_request(const fw::AppRef& app, std::string_view body,
                                             const ChatLimits& limits = {});

// Task command, called on a runtime worker: checks the raw body, hands the request to the
// blocking pool and answers through the call's reply channel when it is done.
void ordra_ai(const fw::CommandCall& call);

}  // namespace ai
