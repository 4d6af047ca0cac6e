/*
 * Wraps one libcurl easy handle per Client and runs each request synchronously in perform, which
 * resets the handle, sets options from the Request and routes libcurl's header, body and progress
 * callbacks through a Transfer on its own stack. Header lines go to read_header_line, which starts
 * the Head afresh at each status line, so only the final redirect's head remains. The head reaches
 * on_head once, at the first body piece or after a bodiless transfer. A receiver answering Stop
 * makes its callback report an error to libcurl, and perform turns that into a stopped Answer
 * rather than a failure.
 */
#include "framework/http.h"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

namespace fw::http {

namespace {

CURL* curl(void* h) {
  return static_cast<CURL*>(h);
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view without_line_end(std::string_view s) {
  if (s.ends_with("\r\n")) {
    s.remove_suffix(2);
  } else if (s.ends_with('\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Blanks go from both ends, and CR/LF from the end too: " Moved \r\n" becomes "Moved".
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (blank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// State of one perform call, reached by the callbacks through libcurl's user pointer; it lives on
// perform's stack, so it is valid only during curl_easy_perform.
struct Transfer {
  const Request* request = nullptr;
  Head head;
  bool head_given = false;
  bool stopped = false;

  // The flag is set before on_head runs, so the head is offered at most once; with no on_head the
  // transfer goes on.
  bool give_head() {
    head_given = true;
    return !request->on_head || request->on_head(head) == Flow::Go;
  }
};

// Answering the full length tells libcurl the line was taken; any other count aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  read_header_line(static_cast<Transfer*>(user)->head, std::string_view(data, size * count));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (!t->head_given && !t->give_head()) {
    t->stopped = true;
    // This makes curl_easy_perform fail with CURLE_WRITE_ERROR; the stopped flag lets perform tell
    // a receiver's stop from a real write failure.
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->request->on_body &&
      t->request->on_body(t->head, std::string_view(data, len)) == Flow::Stop) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK; this callback is installed only when
  // on_tick is set.
  if (t->request->on_tick() == Flow::Stop) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

// libcurl's text stays the page's text; the kind says what code may do about it.
sys::Error curl_failure(CURLcode code, const char* text) {
  return {error_kind(code), text};
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

sys::ErrorKind error_kind(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return sys::ErrorKind::timed_out;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return sys::ErrorKind::unavailable;
    case CURLE_FILESIZE_EXCEEDED:
      return sys::ErrorKind::too_large;
    case CURLE_PARTIAL_FILE:
      return sys::ErrorKind::ended_early;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      return sys::ErrorKind::stopped;
    case CURLE_TOO_MANY_REDIRECTS:
      return sys::ErrorKind::too_many_links;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return sys::ErrorKind::not_supported;
    case CURLE_URL_MALFORMAT:
      return sys::ErrorKind::invalid;
    default:
      return sys::ErrorKind::other;
  }
}

// Each answer of a redirect chain starts with its status line; only the last one counts.
void read_header_line(Head& head, std::string_view line) {
  // "HTTP/1.1 301 Moved Permanently\r\n" gives status 301 and reason "Moved Permanently". "HTTP/2
  // 200\r\n" has no second blank: code is "200\r\n", from_chars stops at '\r' with 200, and the
  // reason stays empty.
  if (line.starts_with("HTTP/")) {
    head = Head{};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      std::from_chars(code.data(), code.data() + code.size(), head.status);
      if (sp2 != std::string_view::npos) head.reason = std::string(trimmed(rest.substr(sp2 + 1)));
    }
    return;
  }
  auto colon = line.find(':');
  // The blank line that ends a head has no colon and adds nothing.
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  // "Content-Type:  text/html\r\n" becomes {"Content-Type", "text/html"}; blanks before the line
  // end are kept.
  head.fields.emplace_back(std::string(line.substr(0, colon)),
                           std::string(without_line_end(value)));
}

sys::Result<Client> Client::make() {
  global_init();
  CURL* h = curl_easy_init();
  if (!h) return sys::fail(curl_failure(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT)));
  return Client(h);
}

Client::Client(Client&& o) noexcept : handle_(o.handle_) {
  o.handle_ = nullptr;
}

Client& Client::operator=(Client&& o) noexcept {
  if (this != &o) {
    // The handle held so far is released before taking the other's; the self-check keeps a
    // self-move from cleaning up the handle it keeps.
    if (handle_) curl_easy_cleanup(curl(handle_));
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

Client::~Client() {
  if (handle_) curl_easy_cleanup(curl(handle_));
}

sys::Result<Answer> Client::perform(const Request& request) {
  CURL* h = curl(handle_);
  // Every request starts from the defaults; the connection cache survives the reset.
  curl_easy_reset(h);
  // libcurl writes its detailed message here; when it leaves it empty, the generic text of the
  // code is used instead.
  char error[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.request = &request;
  curl_slist* extra = nullptr;
  if (request.range_from) {
    // A range_from of 1000 sends "Range: bytes=1000-", the rest of the body from byte 1000.
    std::string range = "Range: bytes=" + std::to_string(*request.range_from) + "-";
    extra = curl_slist_append(nullptr, range.c_str());
  }
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // An eleventh redirect fails with CURLE_TOO_MANY_REDIRECTS, which error_kind calls
  // too_many_links.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Addresses come from outside answers: nothing but the web's own schemes.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (request.timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  if (request.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout->count()));
  }
  if (request.low_speed) {
    // A transfer below this rate for the whole window is aborted by libcurl as
    // CURLE_OPERATION_TIMEDOUT, so it reads as timed_out.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.low_speed->window.count()));
  }
  if (request.head_only) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // The size is judged by the caller's rules; the client must not refuse the answer over it.
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  }
  if (extra) curl_easy_setopt(h, CURLOPT_HTTPHEADER, extra);
  if (request.buffer_size) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, *request.buffer_size);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.on_tick) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = curl_easy_perform(h);
  // The list is taken off the handle before it is freed, so the handle keeps no pointer to freed
  // memory.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(extra);
  // Checked before rc, since every stop also makes curl_easy_perform fail.
  if (t.stopped) return Answer{std::move(t.head), true};
  if (rc != CURLE_OK)
    return sys::fail(curl_failure(rc, error[0] != '\0' ? error : curl_easy_strerror(rc)));
  // With no body on_body never ran, so the head is handed over here; its answer is ignored because
  // the transfer is already over.
  if (!t.head_given) t.give_head();
  return Answer{std::move(t.head), false};
}

}  // namespace fw::http
