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
  request.on_head = [&](const fw::http::Head& head) { return flow(on_status(head.status)); };
  request.on_body = [&](const fw::http::Head&, std::string_view piece) {
    return flow(on_data(piece.data(), piece.size()));
  };
  request.on_tick = [&] { return flow(on_tick()); };
  auto answer = client_.perform(request);
  if (!answer) return sys::fail(answer.error());
  return {};
}

std::optional<std::uint64_t> parse_size(const std::string& value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x20 && u <= 0x7E) || u == '\t')) return std::nullopt;
  }
  std::string_view digits(value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace aiget
