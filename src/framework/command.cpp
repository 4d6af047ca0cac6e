/*
 * Builds the answer forms of a call and the one-shot channel that carries exactly one of them.
 * Strong send, weak send and the state's destructor all go through the same atomic flag, so the
 * first to set it delivers and the others do nothing.
 */
#include "framework/command.h"

#include "sys/ascii.h"

namespace fw {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  // Duplicates keep arrival order, so a later header with the same name is never returned.
  for (const auto& [n, v] : items_) {
    if (sys::equals_ignore_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

CommandReply CommandReply::json(const OrderedJson& value) {
  // Invalid UTF-8 in a text becomes U+FFFD rather than an exception.
  return json_text(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

CommandReply CommandReply::json_text(std::string text) {
  CommandReply r;
  r.kind = Kind::Json;
  r.text = std::move(text);
  return r;
}

CommandReply CommandReply::raw_bytes(Buffer bytes) {
  CommandReply r;
  r.kind = Kind::Raw;
  r.raw = std::move(bytes);
  return r;
}

CommandReply CommandReply::error(const sys::Error& error) {
  CommandReply r;
  r.kind = Kind::Error;
  // Only the text is kept; the error's kind does not reach the page.
  r.text = error.text();
  return r;
}

ReplyChannel::ReplyChannel(Sink sink, Allocator allocator) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->allocator = std::move(allocator);
}

ReplyChannel::State::~State() {
  // Runs when the last strong copy goes; weak references do not keep the state alive.
  if (answered.exchange(true) || !sink) return;
  try {
    sink(CommandReply::error({sys::ErrorKind::unavailable, "dropped without an answer"}));
  } catch (...) {
    // A destructor must not throw; the host has its own last resort for the message.
  }
}

ReplyChannel::Weak ReplyChannel::weak() const {
  Weak w;
  w.state_ = state_;
  return w;
}

void ReplyChannel::Weak::send(CommandReply reply) const {
  if (auto state = state_.lock()) {
    if (!state->answered.exchange(true) && state->sink) state->sink(std::move(reply));
  }
}

void ReplyChannel::send(CommandReply reply) const {
  // A default-constructed channel has no state and drops every answer.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(reply));
}

bool ReplyChannel::answered() const {
  return state_ && state_->answered.load();
}

Buffer ReplyChannel::allocate(std::size_t size) const {
  // Without an allocator the memory is plain heap memory.
  if (state_ && state_->allocator) return state_->allocator(size);
  return Buffer::allocate(size);
}

}  // namespace fw
