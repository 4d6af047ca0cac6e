// The pack's requests on the program's HTTP client: one time-out for the whole request,
// failures as the client's own text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/http.h"
#include "sys/result.h"

namespace aiget {

struct HeadAnswer {
  long status = 0;
  // The raw value of the final answer's "Content-Length", leading blanks removed; none when
  // the header is missing.
  std::optional<std::string> content_length;
};

// What a GET's receiver says about the body so far.
enum class Receive { Go, Stop };

class HttpClient {
 public:
  // Fails with the client's text when it cannot be made.
  static sys::Result<HttpClient> make(long timeout_ms);

  sys::Result<HeadAnswer> head(const std::string& url);

  // Sends GET (with "Range: bytes=FROM-" when `range_from` is given). `on_status` gets the
  // final status before any body byte, also for an empty body; `on_data` gets the body in
  // order; `on_tick` is called often while the request lasts, also while nothing arrives
  // (about once a second at the least). Any of them may stop the transfer, after which get
  // answers success: the receiver keeps its own reason. A transport failure answers the
  // client's text.
  sys::Status get(const std::string& url, std::optional<std::uint64_t> range_from,
                  const std::function<Receive(long status)>& on_status,
                  const std::function<Receive(const char* data, std::size_t len)>& on_data,
                  const std::function<Receive()>& on_tick);

 private:
  HttpClient(fw::http::Client client, long timeout_ms)
      : client_(std::move(client)), timeout_ms_(timeout_ms) {}
  fw::http::Client client_;
  long timeout_ms_ = 0;
};

// The value of a "Content-Length" when it is visible ASCII (or tab), an optional "+" and one
// or more decimal digits that fit in 64 bits, and not 0.
std::optional<std::uint64_t> parse_size(const std::string& value);

}  // namespace aiget
