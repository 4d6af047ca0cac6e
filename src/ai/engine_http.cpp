/*
 * A small HTTP/1.1 client for the loopback server. engine_request connects, sends the head from
 * engine_request_head and then the body, and reads until the server closes, all under one deadline
 * and one stop predicate. parse_engine_answer then finds the status and the body inside the
 * received bytes, decoding a chunked body in place with decode_chunked. The returned Buffer points
 * into those received bytes, with no copy, and a shared owner keeps them alive.
 */
#include "ai/engine_http.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "ai/errors.h"
#include "sys/ascii.h"
#include "sys/loopback.h"
#include "sys/path.h"
#include "sys/white_space.h"

namespace ai {

namespace {

// The connect bound, lowered to the exchange limit when that is shorter.
constexpr auto kConnectLimit = std::chrono::seconds(2);
// Lower-case because it is looked for in the lowered head.
constexpr std::string_view kChunkedHeader = "transfer-encoding: chunked";

int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // A digit at or above the base is rejected: 'a' is 10, so it fails in base 10.
  return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// An unsigned number: an optional leading "+", then at least one digit, no overflow.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text, unsigned base) {
  // A lone "+" leaves an empty text and so is no number.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // value * base + d stays within max exactly when value <= (max - d) / base. For uint16_t: 6553
    // with digit 5 passes since (65535 - 5) / 10 = 6553, giving 65535; with digit 6 the bound is
    // 6552 and it fails.
    if (value > (std::numeric_limits<T>::max() - static_cast<T>(d)) / base) return std::nullopt;
    value = static_cast<T>(value * base + static_cast<T>(d));
  }
  return value;
}

}  // namespace

std::string engine_request_head(std::string_view method, std::string_view path,
                                std::string_view key, std::size_t body_length) {
  std::string head;
  head.reserve(160 + key.size() + path.size());
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: 127.0.0.1\r\n");
  head.append("Authorization: Bearer ").append(key).append("\r\n");
  head.append("Content-Type: application/json\r\n");
  head.append("Content-Length: ").append(std::to_string(body_length)).append("\r\n");
  // The server then closes after its answer, which is what ends receive_to_end.
  head.append("Connection: close\r\n\r\n");
  return head;
}

sys::Result<std::size_t> decode_chunked(std::span<char> body) {
  // The output never overtakes the input, so the chunks move down within the same bytes.
  std::size_t out = 0;
  std::string_view rest(body.data(), body.size());
  // A size line needs at least its two ending bytes, so fewer left ends the body.
  while (rest.size() >= 2) {
    auto line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) break;
    std::string line = sys::lossy_utf8(rest.substr(0, line_end));
    if (auto semicolon = line.find(';'); semicolon != std::string::npos) line.resize(semicolon);
    // Extensions after ';' and surrounding white space are dropped, then hex is read: "1a;x=y"
    // gives 26.
    auto size = parse_unsigned<std::uint64_t>(sys::trim_white_space(line), 16);
    if (!size) return sys::fail(errors::kBadChunk);
    rest.remove_prefix(line_end + 2);
    // A last chunk cut short is dropped, not an error.
    if (*size == 0 || *size > rest.size()) break;
    const auto n = static_cast<std::size_t>(*size);
    // memmove, since the destination can overlap the chunk's own bytes.
    std::memmove(body.data() + out, rest.data(), n);
    out += n;
    if (rest.size() - n < 2) break;
    // Skips the data and the two bytes after it. For "5\r\nhello\r\n0\r\n\r\n", "hello" moves to
    // the front, the next line reads 0, and 5 is answered.
    rest.remove_prefix(n + 2);
  }
  return out;
}

sys::Result<std::span<char>> parse_engine_answer(std::span<char> answer) {
  const std::string_view all(answer.data(), answer.size());
  auto head_end = all.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return sys::fail(errors::kNoAnswer);
  // Lossy conversion lets a head with invalid bytes still be read rather than failing.
  std::string head = sys::to_lower(sys::lossy_utf8(all.substr(0, head_end)));
  auto word = sys::white_space_piece(head, 1);
  std::optional<std::uint16_t> status;
  // A status too large for 16 bits fails here and is reported as "no status".
  if (word) status = parse_unsigned<std::uint16_t>(*word, 10);
  if (!status) return sys::fail(errors::kNoStatus);

  std::span<char> body = answer.subspan(head_end + 4);
  if (head.find(kChunkedHeader) != std::string::npos) {
    auto decoded = decode_chunked(body);
    if (!decoded) return tl::unexpected(decoded.error());
    body = body.first(*decoded);
  }
  // Checked after decoding, so a bad chunk is reported even when the status is not 200, and a
  // non-200 body is dropped.
  if (*status != 200) return sys::fail(errors::engine_status(*status));
  return body;
}

sys::Result<fw::Buffer> engine_request(std::uint16_t port, std::string_view key,
                                       std::string_view method, std::string_view path,
                                       std::string_view body, const EngineExchange& exchange) {
  // One deadline shared by sending and receiving, so a slow server cannot stretch each step
  // separately.
  const sys::ExchangeBounds bounds{std::chrono::steady_clock::now() + exchange.limit,
                                   exchange.stop};
  auto connection = sys::Connection::open(
      port, std::max(std::min<std::chrono::milliseconds>(kConnectLimit, exchange.limit),
                     std::chrono::milliseconds(0)));
  if (!connection) return tl::unexpected(connection.error());
  // The head is held back until the body follows, so both leave in the same segments.
  std::string head = engine_request_head(method, path, key, body.size());
  if (auto ok = connection->send_all(head, bounds, !body.empty()); !ok) {
    return tl::unexpected(ok.error());
  }
  if (!body.empty()) {
    if (auto ok = connection->send_all(body, bounds); !ok) return tl::unexpected(ok.error());
  }
  sys::ReceivedBytes answer;
  if (auto ok = connection->receive_to_end(answer, exchange.max_answer, bounds); !ok) {
    return tl::unexpected(ok.error());
  }
  auto found = parse_engine_answer(answer.span());
  if (!found) return tl::unexpected(found.error());
  // The answer's memory travels on as it is.
  std::shared_ptr<char> memory(answer.data.release(), sys::ReceivedBytes::Free{});
  return fw::Buffer::adopt(reinterpret_cast<std::uint8_t*>(found->data()), found->size(),
                           [memory] {});
}

// Uses the default answer limit and no stop predicate.
sys::Result<fw::Buffer> engine_request(std::uint16_t port, std::string_view key,
                                       std::string_view method, std::string_view path,
                                       std::string_view body, std::chrono::seconds read_timeout) {
  return engine_request(port, key, method, path, body,
                        EngineExchange{read_timeout, kMaxEngineAnswer, {}});
}

}  // namespace ai
