// The messages between the web-process extension and the program: one call message per page
// call and one reply to it. GLib only, so the extension compiles this file too.
//
// Texts travel as byte arrays with their length, never as C strings: a NUL inside a command
// name, a header or an answer must arrive, so that it is compared and refused as sent rather
// than cut short.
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
// From the extension once it has copied a raw answer out: its file may serve again.
inline constexpr const char* kReleased = "ordra-released";

// JSON bodies longer than this travel as a sealed memory file, so the program can refuse a
// call without reading its body and parse a large one off the event loop.
inline constexpr std::size_t kInlineJsonLimit = 64 * 1024;

enum class BodyKind : std::uint32_t {
  Json = 0,      // JSON text in the message
  Raw = 1,       // raw bytes: the message's only file descriptor
  JsonFile = 2,  // JSON text: the message's only file descriptor
};

// What the permission check reads: the head of a call, decoded without touching its body.
struct CallHead {
  std::string key;     // the per-launch call key
  std::string name;    // command name as the page gave it
  std::string origin;  // the calling frame's origin, bound when its document began
};

// A call as the extension sends it.
struct Call {
  CallHead head;
  std::vector<std::pair<std::string, std::string>> headers;
  BodyKind body = BodyKind::Json;
  std::string json;  // the JSON text when `body` is Json
};

enum class ReplyKind : std::uint32_t { Json = 0, Raw = 1, Error = 2 };

// The answer: JSON text, raw bytes, or an error text. Raw bytes are the first `length` bytes
// of the message's only file descriptor; a nonzero `token` goes back in a released message
// once they have been copied.
struct Reply {
  ReplyKind kind = ReplyKind::Error;
  std::string text;
  std::uint64_t length = 0;
  std::uint64_t token = 0;
};

// New floating GVariants.
GVariant* encode_call(const Call& call);
GVariant* encode_reply(const Reply& reply);
GVariant* encode_released(std::uint64_t token);
// None when the parameters do not have the expected shape.
std::optional<CallHead> decode_head(GVariant* params);
std::optional<Call> decode_call(GVariant* params);
std::optional<Reply> decode_reply(GVariant* params);
std::optional<std::uint64_t> decode_released(GVariant* params);

}  // namespace fw::gtk::protocol
