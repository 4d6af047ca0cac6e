// The program's real start-up, permission check and dispatcher on the headless host inside the
// test process, with the data folder of a temporary user; calls are made as the page makes
// them. The exit path runs when the body returns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/channel.h"
#include "framework/testing/headless_host.h"

namespace ordra::testing {

// One call's answer, filled from whatever thread answers. The answering thread also wakes the
// event loop under the mutex, so once the answer is seen nothing touches the host any more.
struct PendingReply {
  std::mutex mutex;
  std::optional<fw::CommandReply> reply;
  bool ready() {
    std::lock_guard lock(mutex);
    return reply.has_value();
  }
};

class Program {
 public:
  Program(fw::App& app, fw::testing::HeadlessHost& host);

  // Sends a call without waiting for its answer.
  std::shared_ptr<PendingReply> send(const std::string& name,
                                     std::variant<fw::Json, fw::Buffer> body);
  // Runs the event loop until the answer is there.
  fw::CommandReply wait(const std::shared_ptr<PendingReply>& pending);
  fw::CommandReply call(const std::string& name, std::variant<fw::Json, fw::Buffer> body) {
    return wait(send(name, std::move(body)));
  }
  fw::CommandReply chat(const std::string& body) {
    return call("ordra_ai", fw::Buffer::copy_of(std::string_view(body)));
  }
  void queue_dialog_answers(std::vector<fw::testing::HeadlessHost::DialogAnswer> answers) {
    host_.queue_dialog_answers(std::move(answers));
  }
  fw::AppRef ref() { return app_.ref(); }
  std::vector<fw::OrderedJson> events() { return host_.take_events(); }

 private:
  friend int run_program_with(const std::optional<std::filesystem::path>&,
                              const std::function<void(Program&)>&);
  fw::App& app_;
  fw::testing::HeadlessHost& host_;
  std::string url_;
  // Every call sent, so that none answers into a host that is gone.
  std::shared_ptr<std::vector<std::shared_ptr<PendingReply>>> sent_ =
      std::make_shared<std::vector<std::shared_ptr<PendingReply>>>();
};

// Runs the program with `data_home` as the user's data folder (none: the user has no known
// folders at all); `body` is its event loop. Calls still under way when the body returns are
// awaited after the exit path has run. Answers the exit code.
int run_program_with(const std::optional<std::filesystem::path>& data_home,
                     const std::function<void(Program&)>& body);

}  // namespace ordra::testing
