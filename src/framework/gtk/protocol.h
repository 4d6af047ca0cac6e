// The messages between the web-process extension and the program: one call message per page
// call and one reply to it. GLib only, so the extension compiles this file too.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw::gtk::protocol {

// Message names.
inline constexpr const char* kCall = "ordra-call";
inline constexpr const char* kReply = "ordra-reply";

// A call as the extension sends it. A raw body travels as the message's only file
// descriptor, a sealed memory file; `json` is then empty.
struct Call {
  std::string key;     // the per-launch call key
  std::string name;    // command name as the page gave it
  std::string origin;  // the calling frame's origin, bound when its document began
  std::vector<std::pair<std::string, std::string>> headers;
  bool raw = false;
  std::string json;  // the JSON text of the body
};

enum class ReplyKind : std::uint32_t { Json = 0, Raw = 1, Error = 2 };

// The answer: JSON text, raw bytes (the message's only file descriptor), or an error text.
struct Reply {
  ReplyKind kind = ReplyKind::Error;
  std::string text;
};

// New floating GVariants.
GVariant* encode_call(const Call& call);
GVariant* encode_reply(const Reply& reply);
// None when the parameters do not have the expected shape.
std::optional<Call> decode_call(GVariant* params);
std::optional<Reply> decode_reply(GVariant* params);

}  // namespace fw::gtk::protocol
