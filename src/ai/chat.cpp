#include "ai/chat.h"

#include "ai/engine.h"
#include "ai/engine_http.h"
#include "ai/errors.h"
#include "ai/folder.h"
#include "ai/state.h"

namespace ai {

namespace {

struct Target {
  std::uint16_t port;
  std::string key;
};

// Under the engine state's lock: the running server when it is still current, else a new one.
sys::Result<Target> current_server(const fw::AppRef& app, const HealthWait& wait) {
  EngineState& state = app.state<EngineState>();
  return state.with_engine([&](std::optional<EngineProcess>& engine) -> sys::Result<Target> {
    auto folder = find_ai_folder(app);
    std::optional<sys::Path> program;
    if (folder) program = engine_program_path(*folder);

    if (engine) {
      bool current = !program || sys::paths_equal(*program, engine->program);
      if (!engine->child.running() || !current) {
        engine->child.kill();
        engine.reset();
      }
    }
    if (!engine) {
      if (!folder) return sys::fail(errors::kNoFolder);
      if (!is_ai_folder_ready(*folder)) return sys::fail(errors::kNoLocalAi);
      // A graphics card that cannot hold the model makes the first try exit; the second runs
      // on the processor.
      // A stop (exit, import) calls off a start under way rather than waiting it out.
      auto stop = [&state] { return state.stopping(); };
      auto started = start_engine(*folder, *program, "999", wait, stop);
      if (!started) started = start_engine(*folder, *program, "0", wait, stop);
      if (!started) return tl::unexpected(started.error());
      engine = std::move(*started);
    }
    return Target{engine->port, engine->api_key};
  });
}

}  // namespace

sys::Result<fw::Buffer> forward_chat_request(const fw::AppRef& app, std::string_view body,
                                             const ChatLimits& limits) {
  auto target = current_server(app, limits.health);
  if (!target) return tl::unexpected(target.error());
  return engine_request(target->port, target->key, "POST", "/v1/chat/completions", body,
                        EngineExchange{limits.exchange, limits.max_answer, {}});
}

void ordra_ai(const fw::CommandCall& call) {
  const fw::Buffer* raw = call.raw_body();
  if (!raw) return call.reject(fw::kRawBodyExpected);
  if (raw->empty() || raw->size() > kMaxChatBody) return call.reject(errors::kBadSize);
  // The body's memory is shared, not copied, into the job.
  fw::AppRef app = call.app;
  call.app.run_blocking_then(
      [app, body = *raw] { return forward_chat_request(app, body.view()); },
      [reply = call.reply](sys::Result<fw::Buffer> answer) {
        if (!answer) return reply.send(fw::CommandReply::error(std::move(answer.error())));
        reply.send(fw::CommandReply::raw_bytes(std::move(*answer)));
      });
}

}  // namespace ai
