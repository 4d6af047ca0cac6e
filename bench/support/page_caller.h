// Calls commands the way the page does: call key, window "main" and the start page's origin,
// so each call passes the permission check and the dispatcher; waits on the host's event
// loop for the answer, which may come from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "framework/app.h"
#include "framework/channel.h"
#include "framework/testing/headless_host.h"

namespace bench {

class PageCaller {
 public:
  PageCaller(fw::App& app, fw::testing::HeadlessHost& host) : app_(app), host_(host) {
    auto w = host.window("main");
    if (!w) throw std::runtime_error("no main window");
    url_ = w->spec.url.text;
  }

  // The memory of raw answers: none means the reply channel's default (fresh heap memory for
  // every answer, as the headless driver has it).
  void set_allocator(fw::ReplyChannel::Allocator allocator) { allocator_ = std::move(allocator); }

  fw::CommandReply call(std::string name, std::variant<fw::Json, fw::Buffer> body,
                        fw::Headers headers = {}) {
    auto slot = std::make_shared<Slot>();
    fw::IncomingCall in;
    in.key = app_.ref().call_key();
    in.name = std::move(name);
    in.window = "main";
    in.webview = "main";
    in.url = url_;
    in.body = std::move(body);
    in.headers = std::move(headers);
    in.reply = fw::ReplyChannel(
        [slot, h = &host_](fw::CommandReply r) {
          {
            std::lock_guard lock(slot->mutex);
            slot->reply = std::move(r);
          }
          h->post([] {});  // wakes the loop when the answer came from a worker
        },
        allocator_);
    app_.handle_call(std::move(in));
    host_.run_until([&] {
      std::lock_guard lock(slot->mutex);
      return slot->reply.has_value();
    });
    std::lock_guard lock(slot->mutex);
    return std::move(*slot->reply);
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<fw::CommandReply> reply;
  };

  fw::App& app_;
  fw::testing::HeadlessHost& host_;
  std::string url_;
  fw::ReplyChannel::Allocator allocator_;
};

}  // namespace bench
