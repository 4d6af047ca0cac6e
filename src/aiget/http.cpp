/*
 * Adapts the program's HTTP client to the pack download. make fixes one time-out for every
 * request. head sends a head-only request and keeps the final answer's status and first
 * Content-Length. get forwards the status, the body pieces and the ticks to the caller's
 * callbacks, turning each Receive into the client's Flow.
 */
#include "aiget/http.h"

#include "sys/ascii.h"

namespace aiget {

namespace {

constexpr long kBodyBuffer = 256 * 1024;

fw::http::Flow flow(Receive r) {
  return r == Receive::Go ? fw::http::Flow::Go : fw::http::Flow::Stop;
}

}  // namespace

sys::Result<HttpClient> HttpClient::make(long timeout_ms) {
  auto client = fw::http::Client::make();
  if (!client) return sys::fail(client.error());
  return HttpClient(std::move(*client), timeout_ms);
}

sys::Result<HeadAnswer> HttpClient::head(const std::string& url) {
  fw::http::Request request;
  request.url = url;
  request.head_only = true;
  request.timeout = std::chrono::milliseconds(timeout_ms_);
  auto answer = client_.perform(request);
  if (!answer) return sys::fail(answer.error());
  HeadAnswer out;
  out.status = answer->head.status;
  // The first length of the final answer counts.
  for (const auto& [name, value] : answer->head.fields) {
    // Header names are compared without regard to ASCII case, as HTTP field names are
    // case-insensitive.
    if (sys::equals_ignore_case(name, "content-length")) {
      out.content_length = value;
      break;
    }
  }
  return out;
}

sys::Status HttpClient::get(const std::string& url, std::optional<std::uint64_t> range_from,
                            const std::function<Receive(long)>& on_status,
                            const std::function<Receive(const char*, std::size_t)>& on_data,
                            const std::function<Receive()>& on_tick) {
  fw::http::Request request;
  request.url = url;
  request.range_from = range_from;
  request.timeout = std::chrono::milliseconds(timeout_ms_);
  request.buffer_size = kBodyBuffer;
  // These lambdas capture get's callbacks by reference, so they must not be kept past perform.
  request.on_head = [&](const fw::http::Head& head) { return flow(on_status(head.status)); };
  request.on_body = [&](const fw::http::Head&, std::string_view piece) {
    return flow(on_data(piece.data(), piece.size()));
  };
  request.on_tick = [&] { return flow(on_tick()); };
  auto answer = client_.perform(request);
  // Only a failure of perform itself is returned here. A callback that stopped the transfer leaves
  // get answering success, and the callback keeps its own reason.
  if (!answer) return sys::fail(answer.error());
  return {};
}

std::optional<std::uint64_t> parse_size(const std::string& value) {
  if (!sys::is_header_text(value)) return std::nullopt;
  auto n = sys::read_decimal(value);
  // A length of 0 counts as no size. probe then records "no size" and tries the item's next
  // address.
  if (!n || *n == 0) return std::nullopt;
  return n;
}

}  // namespace aiget
