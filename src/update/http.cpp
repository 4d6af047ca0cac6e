/*
 * Runs one blocking GET on the program's HTTP client for the updater. Each piece of the body goes
 * to the caller's callback along with a reduced head. The head carries the status, the reason and
 * a content length read from the header fields. The callback can stop the transfer with a text,
 * and that text becomes the failure. status_text() renders a head as the code followed by a
 * phrase, for messages such as a failed download.
 */
#include "update/http.h"

#include <openssl/crypto.h>

#include <charconv>
#include <map>

#include "framework/http.h"
#include "sys/ascii.h"

namespace update {

namespace {

// Strips spaces and tabs at the start and spaces, tabs, CR and LF at the end, the leftovers a raw
// header line may carry.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The last length of the final answer counts; one that is not a decimal number is none.
HttpHead our_head(const fw::http::Head& head) {
  // Each content-length field overwrites the previous result, and names match in any letter case:
  // "12" then "x" leaves none, while "x" then "12" leaves 12.
  HttpHead out{head.status, head.reason, std::nullopt};
  for (const auto& [name, value] : head.fields) {
    if (!sys::equals_ignore_case(trim(name), "content-length")) continue;
    std::string_view v = trim(value);
    std::uint64_t n = 0;
    // from_chars takes only digits here, so a sign, a fraction or trailing text such as "12 bytes"
    // fails the whole-value check and gives none; a number above the 64-bit range fails too.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) {
      out.content_length = n;
    } else {
      out.content_length.reset();
    }
  }
  return out;
}

}  // namespace

sys::Result<HttpHead> http_get(const HttpGet& request) {
  // The pool's threads live on; the crypto state that libcurl gave this one goes with the
  // request.
  struct CryptoThreadState {
    // Declared first, so it is destroyed last, after the client and the request, and only then is
    // OpenSSL's state for this thread released.
    ~CryptoThreadState() { OPENSSL_thread_stop(); }
  } crypto_state;
  auto client = fw::http::Client::make();
  if (!client)
    return sys::fail(sys::Error(sys::ErrorKind::unavailable, "cannot start an HTTP request"));
  // Set by the body callback and captured by reference, so after perform() it holds the answer of
  // the last piece's callback.
  std::optional<std::string> stopped;
  fw::http::Request get;
  get.url = request.url;
  get.timeout = request.timeout;
  get.connect_timeout = request.connect_timeout;
  // A zero window leaves low_speed unset, so a slow transfer is not cut off.
  if (request.slow_window.count() > 0) {
    get.low_speed = fw::http::LowSpeed{request.slow_bytes_per_second, request.slow_window};
  }
  // Each piece gets a freshly built head, so the content length is parsed again for every piece.
  get.on_body = [&](const fw::http::Head& head, std::string_view piece) {
    stopped = request.on_piece(our_head(head), piece);
    return stopped ? fw::http::Flow::Stop : fw::http::Flow::Go;
  };
  auto answer = client->perform(get);
  // A stop text is answered in place of the transfer's result, whatever perform() returned.
  if (stopped) return sys::fail(*stopped);
  if (!answer) return sys::fail(answer.error());
  // Success answers only the head; the body has already gone to the callback.
  return our_head(answer->head);
}

std::string status_text(const HttpHead& head) {
  // Built once, on the first call. Standard phrases take the place of the server's, so a server
  // sending "200 Fine" still gives "200 OK".
  static const std::map<long, const char*> kPhrases = {{100, "Continue"},
                                                       {101, "Switching Protocols"},
                                                       {200, "OK"},
                                                       {201, "Created"},
                                                       {202, "Accepted"},
                                                       {203, "Non Authoritative Information"},
                                                       {204, "No Content"},
                                                       {205, "Reset Content"},
                                                       {206, "Partial Content"},
                                                       {300, "Multiple Choices"},
                                                       {301, "Moved Permanently"},
                                                       {302, "Found"},
                                                       {303, "See Other"},
                                                       {304, "Not Modified"},
                                                       {307, "Temporary Redirect"},
                                                       {308, "Permanent Redirect"},
                                                       {400, "Bad Request"},
                                                       {401, "Unauthorized"},
                                                       {402, "Payment Required"},
                                                       {403, "Forbidden"},
                                                       {404, "Not Found"},
                                                       {405, "Method Not Allowed"},
                                                       {406, "Not Acceptable"},
                                                       {407, "Proxy Authentication Required"},
                                                       {408, "Request Timeout"},
                                                       {409, "Conflict"},
                                                       {410, "Gone"},
                                                       {411, "Length Required"},
                                                       {412, "Precondition Failed"},
                                                       {413, "Payload Too Large"},
                                                       {414, "URI Too Long"},
                                                       {415, "Unsupported Media Type"},
                                                       {416, "Range Not Satisfiable"},
                                                       {417, "Expectation Failed"},
                                                       {418, "I'm a teapot"},
                                                       {421, "Misdirected Request"},
                                                       {422, "Unprocessable Entity"},
                                                       {423, "Locked"},
                                                       {424, "Failed Dependency"},
                                                       {426, "Upgrade Required"},
                                                       {428, "Precondition Required"},
                                                       {429, "Too Many Requests"},
                                                       {431, "Request Header Fields Too Large"},
                                                       {451, "Unavailable For Legal Reasons"},
                                                       {500, "Internal Server Error"},
                                                       {501, "Not Implemented"},
                                                       {502, "Bad Gateway"},
                                                       {503, "Service Unavailable"},
                                                       {504, "Gateway Timeout"},
                                                       {505, "HTTP Version Not Supported"},
                                                       {506, "Variant Also Negotiates"},
                                                       {507, "Insufficient Storage"},
                                                       {508, "Loop Detected"},
                                                       {510, "Not Extended"},
                                                       {511, "Network Authentication Required"}};
  std::string text = std::to_string(head.status);
  auto it = kPhrases.find(head.status);
  // For a code outside the table the server's reason is used: 299 with reason "Odd" gives "299
  // Odd", and 299 with an empty reason gives just "299".
  std::string reason = it != kPhrases.end() ? it->second : head.reason;
  if (!reason.empty()) text += " " + reason;
  return text;
}

}  // namespace update
