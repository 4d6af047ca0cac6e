#include "aiget/http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace aiget {

namespace {

constexpr long kBodyBuffer = 256 * 1024;

CURL* curl(void* h) {
  return static_cast<CURL*>(h);
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Keeps "Content-Length" of the last answer block (redirects start new blocks).
struct HeaderSink {
  std::optional<std::string> content_length;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    sink->content_length.reset();
  } else if (starts_with_nocase(line, "content-length:") && !sink->content_length) {
    std::string_view v = line.substr(std::strlen("content-length:"));
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (v.size() >= 2 && v.substr(v.size() - 2) == "\r\n") {
      v.remove_suffix(2);
    } else if (!v.empty() && v.back() == '\n') {
      v.remove_suffix(1);
    }
    sink->content_length = std::string(v);
  }
  return size * count;
}

struct GetSink {
  CURL* handle;
  const std::function<Receive(long)>* on_status;
  const std::function<Receive(const char*, std::size_t)>* on_data;
  const std::function<Receive()>* on_tick;
  bool status_given = false;
  bool stopped = false;

  bool give_status() {
    status_given = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return (*on_status)(status) == Receive::Go;
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<GetSink*>(user);
  std::size_t len = size * count;
  if (!sink->status_given && !sink->give_status()) {
    sink->stopped = true;
    return 0;
  }
  if ((*sink->on_data)(data, len) == Receive::Stop) {
    sink->stopped = true;
    return 0;
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<GetSink*>(user);
  if ((*sink->on_tick)() == Receive::Stop) {
    sink->stopped = true;
    return 1;
  }
  return 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

sys::Result<HttpClient> HttpClient::make(long timeout_ms) {
  global_init();
  CURL* h = curl_easy_init();
  if (!h) return sys::fail(curl_easy_strerror(CURLE_FAILED_INIT));
  return HttpClient(h, timeout_ms);
}

HttpClient::HttpClient(HttpClient&& o) noexcept : handle_(o.handle_), timeout_ms_(o.timeout_ms_) {
  o.handle_ = nullptr;
}

HttpClient& HttpClient::operator=(HttpClient&& o) noexcept {
  if (this != &o) {
    if (handle_) curl_easy_cleanup(curl(handle_));
    handle_ = o.handle_;
    timeout_ms_ = o.timeout_ms_;
    o.handle_ = nullptr;
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(curl(handle_));
}

// The settings every request shares; the connection cache survives the reset.
void HttpClient::reset() {
  CURL* h = curl(handle_);
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms_);
}

namespace {

std::string failure_text(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') return buffer;
  return curl_easy_strerror(code);
}

}  // namespace

sys::Result<HeadAnswer> HttpClient::head(const std::string& url) {
  reset();
  CURL* h = curl(handle_);
  char error[CURL_ERROR_SIZE] = {};
  HeaderSink headers;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // The size is judged by our own rules; the client must not refuse the answer over it.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return sys::fail(failure_text(rc, error));
  HeadAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.content_length = std::move(headers.content_length);
  return answer;
}

sys::Status HttpClient::get(const std::string& url, std::optional<std::uint64_t> range_from,
                            const std::function<Receive(long)>& on_status,
                            const std::function<Receive(const char*, std::size_t)>& on_data,
                            const std::function<Receive()>& on_tick) {
  reset();
  CURL* h = curl(handle_);
  char error[CURL_ERROR_SIZE] = {};
  GetSink sink{h, &on_status, &on_data, &on_tick};
  curl_slist* extra = nullptr;
  if (range_from) {
    std::string range = "Range: bytes=" + std::to_string(*range_from) + "-";
    extra = curl_slist_append(nullptr, range.c_str());
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, extra);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBodyBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(extra);
  if (sink.stopped) return {};
  if (rc != CURLE_OK) return sys::fail(failure_text(rc, error));
  if (!sink.status_given) sink.give_status();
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
