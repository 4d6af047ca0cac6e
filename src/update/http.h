// One blocking HTTP(S) GET for the updater on the program's HTTP client, the body handed over
// piece by piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/result.h"

namespace update {

// The head of the final answer (after redirects).
struct HttpHead {
  long status = 0;
  std::string reason;  // the standard phrase of the status, else the server's
  std::optional<std::uint64_t> content_length;  // none when missing or not a decimal number
};

struct HttpGet {
  std::string url;
  std::chrono::milliseconds timeout{0};  // the whole request, connection included
  std::chrono::milliseconds connect_timeout{0};
  // A transfer slower than `slow_bytes_per_second` for `slow_window` on end fails; none when
  // the window is 0.
  long slow_bytes_per_second = 0;
  std::chrono::seconds slow_window{0};
  // Each piece of the body, in order; answering a text stops the transfer with it.
  std::function<std::optional<std::string>(const HttpHead& head, std::string_view piece)> on_piece;
};

// Runs the request. Failure: the callback's stop text, else the transfer's error text.
sys::Result<HttpHead> http_get(const HttpGet& request);

// "404 Not Found": the code and its standard reason phrase (the server's when not standard).
std::string status_text(const HttpHead& head);

}  // namespace update
