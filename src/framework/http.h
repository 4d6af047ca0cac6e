// The program's one HTTP(S) client, on libcurl: redirects followed (http and https only), the
// body handed over piece by piece, every wait bounded by the request's own limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/result.h"

namespace fw::http {

// The head of the final answer (each redirect starts a new one).
struct Head {
  long status = 0;
  std::string reason;  // as the server wrote it, blanks at the ends removed
  // Each header line as sent: the name up to the first ':', the value without leading blanks
  // and without the line end.
  std::vector<std::pair<std::string, std::string>> fields;
};

// The kind of a libcurl failure code: a time-out, a peer that cannot be reached, a body past
// its cap or short of its length, a transfer ended by a receiver, and the others.
sys::ErrorKind error_kind(int curl_code);

// Adds one line handed over by the transfer (status line, header line or the blank end).
void read_header_line(Head& head, std::string_view line);

// What a receiver says about the transfer so far.
enum class Flow { Go, Stop };

// A transfer slower than `bytes_per_second` for `window` on end fails.
struct LowSpeed {
  long bytes_per_second = 1;
  std::chrono::seconds window{0};
};

struct Request {
  std::string url;
  bool head_only = false;                            // HEAD; the client never judges the length
  std::optional<std::uint64_t> range_from;           // "Range: bytes=FROM-"
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // the connection alone
  std::optional<LowSpeed> low_speed;
  std::optional<long> buffer_size;  // the body's piece size, at most
  // Gets the final head before any body byte, also for an empty body.
  std::function<Flow(const Head&)> on_head;
  // Gets the body in order.
  std::function<Flow(const Head&, std::string_view piece)> on_body;
  // Called often while the request lasts, also while nothing arrives.
  std::function<Flow()> on_tick;
};

struct Answer {
  Head head;
  bool stopped = false;  // a receiver stopped it; the receiver keeps its own reason
};

class Client {
 public:
  // Fails with the client's text when it cannot be made.
  static sys::Result<Client> make();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // A transport failure answers the client's text with its kind (error_kind); a stop by a
  // receiver is an answer.
  sys::Result<Answer> perform(const Request& request);

 private:
  explicit Client(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // kept between requests for its connection cache
};

}  // namespace fw::http
