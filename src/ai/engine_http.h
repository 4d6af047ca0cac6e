// The small HTTP/1.1 client that talks to the local inference server: one connection to
// 127.0.0.1 per request, a fixed request head with the API key as bearer token, the whole
// answer read until the server closes the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "framework/buffer.h"
#include "sys/result.h"

namespace ai {

// The most bytes an answer may take, head included: far above any chat answer (a request is at
// most 24 MiB), and low enough that an endless answer cannot exhaust memory.
inline constexpr std::size_t kMaxEngineAnswer = std::size_t{64} << 20;

// The bounds of one request.
struct EngineExchange {
  // The whole exchange (connect, send and the answer) ends within it, however the server
  // trickles; past it: the system's time-out text, as for a receive that timed out.
  std::chrono::milliseconds limit;
  std::size_t max_answer = kMaxEngineAnswer;  // past it: "answer too large"
  std::function<bool()> stop;                 // asked while waiting; true gives up at once
};

// The answer body when the status is 200. Errors: the system's text of a failed connect, send
// or receive (the time-out included), "connection timed out" (connect longer than 2 s),
// "answer too large", "no answer", "no status", "bad chunk", or "engine {status}".
sys::Result<fw::Buffer> engine_request(std::uint16_t port, std::string_view key,
                                       std::string_view method, std::string_view path,
                                       std::string_view body, const EngineExchange& exchange);
// The same with `read_timeout` as the limit of the whole exchange.
sys::Result<fw::Buffer> engine_request(std::uint16_t port, std::string_view key,
                                       std::string_view method, std::string_view path,
                                       std::string_view body, std::chrono::seconds read_timeout);

// The request head, ended by its empty line.
std::string engine_request_head(std::string_view method, std::string_view path,
                                std::string_view key, std::size_t body_length);

// Reads a whole answer as the server sent it, in place: status from the head's second word, a
// chunked body decoded when the lowered head holds "transfer-encoding: chunked". Answers the
// body's bytes within `answer`.
sys::Result<std::span<char>> parse_engine_answer(std::span<char> answer);

// Chunked transfer decoding in place; answers the decoded length. Lenient where the server may
// cut its answer short: a missing or truncated last chunk ends the body without an error; only
// a malformed size is "bad chunk".
sys::Result<std::size_t> decode_chunked(std::span<char> body);

}  // namespace ai
