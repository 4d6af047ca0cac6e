// One page call as the dispatcher receives it, and the three forms of its answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/buffer.h"
#include "framework/json.h"
#include "sys/result.h"

namespace fw {

// Request headers in arrival order; values are raw bytes.
class Headers {
 public:
  Headers() = default;
  explicit Headers(std::vector<std::pair<std::string, std::string>> items)
      : items_(std::move(items)) {}
  void add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of `name`, compared without regard to ASCII letter case.
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct CommandReply {
  enum class Kind { Json, Raw, Error };
  Kind kind = Kind::Json;
  std::string text;  // JSON text (Json) or the error text (Error)
  Buffer raw;        // Raw

  static CommandReply json(const OrderedJson& value);
  static CommandReply json_text(std::string text);
  static CommandReply raw_bytes(Buffer bytes);
  // The page's edge: only the text of an error crosses it.
  static CommandReply error(const sys::Error& error);
};

// The one-shot answer path of a call. Copies share the same channel; only the first answer
// is delivered, from any thread. When the last copy goes away unanswered, the channel answers
// "dropped without an answer" itself, so every call ends in exactly one answer whatever its command
// does.
class ReplyChannel {
 public:
  using Sink = std::function<void(CommandReply)>;
  using Allocator = std::function<Buffer(std::size_t)>;

  ReplyChannel() = default;
  explicit ReplyChannel(Sink sink, Allocator allocator = {});

  void send(CommandReply reply) const;
  bool answered() const;
  // Memory for a raw answer of up to `size` bytes; hosts may back it with shared memory.
  Buffer allocate(std::size_t size) const;

 private:
  struct State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();
    Sink sink;
    Allocator allocator;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;

 public:
  // A reference that does not keep the call open (the framework's failure path).
  class Weak {
   public:
    Weak() = default;
    // Answers when the call is still open; otherwise does nothing.
    void send(CommandReply reply) const;

   private:
    friend class ReplyChannel;
    std::weak_ptr<State> state_;
  };
  Weak weak() const;
};

// A command that takes raw bytes was called with JSON.
inline constexpr sys::FixedError kRawBodyExpected{sys::ErrorKind::invalid, "raw body expected"};

struct CommandCall {
  std::string name;
  std::variant<Json, Buffer> body;
  Headers headers;
  std::string webview;  // label of the calling web view
  AppRef app;           // the application that the calling web view belongs to
  ReplyChannel reply;

  bool is_raw() const { return std::holds_alternative<Buffer>(body); }
  const Json* json_body() const { return std::get_if<Json>(&body); }
  const Buffer* raw_body() const { return std::get_if<Buffer>(&body); }

  void resolve(const OrderedJson& value) const { reply.send(CommandReply::json(value)); }
  void resolve_raw(Buffer bytes) const { reply.send(CommandReply::raw_bytes(std::move(bytes))); }
  void reject(const sys::Error& error) const { reply.send(CommandReply::error(error)); }
  void answer(CommandReply r) const { reply.send(std::move(r)); }
};

}  // namespace fw
