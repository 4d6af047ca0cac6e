#include "framework/call_queue.h"

#include <deque>

namespace fw {

struct CallQueue::Inner {
  struct Slot {
    IncomingCall call;
    bool ready = false;
    bool answered = false;  // refused while its body was read; nothing to deliver
  };
  std::function<void(IncomingCall)> deliver;
  std::function<void(Job)> to_loop;
  std::function<void(Job)> to_pool;
  std::deque<std::shared_ptr<Slot>> slots;  // event-loop thread only

  void pump() {
    while (!slots.empty() && slots.front()->ready) {
      auto slot = std::move(slots.front());
      slots.pop_front();
      if (!slot->answered) deliver(std::move(slot->call));
    }
  }
};

CallQueue::CallQueue(std::function<void(IncomingCall)> deliver, std::function<void(Job)> to_loop,
                     std::function<void(Job)> to_pool)
    : inner_(std::make_shared<Inner>()) {
  inner_->deliver = std::move(deliver);
  inner_->to_loop = std::move(to_loop);
  inner_->to_pool = std::move(to_pool);
}

std::optional<Json> CallQueue::parse(std::string_view text) {
  // The reader would take a NUL byte for the end of the text; JSON never holds a raw one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

void CallQueue::push(IncomingCall call) {
  auto slot = std::make_shared<Inner::Slot>();
  slot->call = std::move(call);
  slot->ready = true;
  inner_->slots.push_back(std::move(slot));
  inner_->pump();
}

void CallQueue::push_reading(IncomingCall call, std::function<sys::Result<Json>()> body) {
  auto slot = std::make_shared<Inner::Slot>();
  slot->call = std::move(call);
  inner_->slots.push_back(slot);
  std::weak_ptr<Inner> owner = inner_;
  inner_->to_pool([slot, body = std::move(body), owner, to_loop = inner_->to_loop]() mutable {
    auto json = std::make_shared<sys::Result<Json>>(body());
    body = nullptr;  // whatever the reader held goes here, off the loop
    // Only the event loop touches the call.
    to_loop([slot = std::move(slot), json, owner] {
      if (*json) {
        slot->call.body = std::move(**json);
      } else {
        slot->call.reply.send(CommandReply::error(json->error()));
        slot->answered = true;
      }
      slot->ready = true;
      if (auto inner = owner.lock()) inner->pump();
    });
  });
}

}  // namespace fw
