/*
 * A small HTTP/1.1 server on loopback for tests. The constructor binds (port 0 lets the kernel
 * choose, read back with getsockname), and an acceptor thread starts one thread per connection
 * running serve(). serve() reads each request head, records a Request and picks the first matching
 * Rule under mutex_. answer() then sends a canned Reply, a bare status, a redirect, or a file from
 * the files folder, with options for ranges, throttling, truncation, extra bytes and endless
 * bodies. The destructor sets stopping_, shuts down the listener and every open socket so blocked
 * threads return, then joins them.
 */
#include "http_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace ordra::testing {

namespace {

// Size of the pieces a Reply body is sent in; file bodies use four times this unless a rate is
// set.
constexpr std::size_t kPiece = 16384;
// A head that reaches this size without a blank line ends the connection.
constexpr std::size_t kMaxHead = 64 * 1024;
// Endless bodies end here all the same, so a faulty client cannot keep the server busy.
constexpr std::uint64_t kEndlessCap = std::uint64_t{1} << 30;

// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. Partial sends loop
// over the rest, and a zero or negative result returns false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Chunk sizes are lowercase hex: 16384 becomes "4000".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// Statuses not listed get an empty reason phrase.
const char* phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Requested Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

std::string status_line(int status, const std::string& reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// An empty answer; the connection stays for the next request.
bool send_empty(int fd, int status) {
  // Content-Length 0 lets the client see the end of the answer without the connection closing.
  return send_all(fd, status_line(status, phrase(status)) + "Content-Length: 0\r\n\r\n");
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Starts after the first CRLF, so the request line is never taken as a header. A name matches,
// ignoring case, only when the colon sits right after it, and the first match wins. Surrounding
// spaces and tabs are trimmed: "range:  bytes=5-" gives "bytes=5-".
std::optional<std::string> header(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  // The head passed in ends with CRLF, so at + 2 reaching the size means no header line is left.
  while (at != std::string_view::npos && at + 2 < head.size()) {
    std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    auto colon = line.find(':');
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) same = same && lower(line[i]) == lower(name[i]);
      if (same) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return std::string(v);
      }
    }
    at = end;
  }
  return std::nullopt;
}

// The path of an origin-form or absolute-form target, without query or fragment.
std::string target_path(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.starts_with(scheme)) {
      target.remove_prefix(scheme.size());
      auto slash = target.find('/');
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

}  // namespace

// Keep the connection after a successful send, drop it when the send failed.
HttpStandIn::After HttpStandIn::kept(bool sent) {
  return sent ? After::Keep : After::Drop;
}

HttpStandIn::HttpStandIn(int port, std::optional<std::filesystem::path> files,
                         std::function<std::string(const std::string&)> file_name)
    : files_(std::move(files)), file_name_(std::move(file_name)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("the stand-in server cannot listen on port " + std::to_string(port));
  }
  // The actual port, which differs from the argument when 0 was given.
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after every member it reads has been set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpStandIn::~HttpStandIn() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes connections that wait for a request or a slow reader.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes answers waiting in nap() or on a held reply, so they see stopping_.
  wake_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The listener was shut down first, so the blocked accept4 fails and accept_loop returns before
  // its thread is joined.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> open;
  {
    std::lock_guard lock(mutex_);
    // No new connection threads can appear once the acceptor has ended. The join happens outside
    // the lock because serve() takes mutex_ when it finishes.
    open.swap(connections_);
  }
  for (auto& t : open) t.join();
}

std::string HttpStandIn::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpStandIn::rules(std::vector<Rule> list) {
  std::lock_guard lock(mutex_);
  rules_ = std::move(list);
}

// A rule with the same path is removed and the new one appended. Rules match in list order, so a
// replaced rule now comes after the others.
void HttpStandIn::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  std::erase_if(rules_, [&](const Rule& r) { return r.path == path; });
  Rule rule;
  rule.path = path;
  rule.reply = std::move(reply);
  rules_.push_back(std::move(rule));
}

// release() is not undone: every held reply, now or later, goes out after it.
void HttpStandIn::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  wake_.notify_all();
}

std::vector<Request> HttpStandIn::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpStandIn::paths() {
  std::vector<std::string> out;
  for (auto& r : requests()) out.push_back(r.path);
  return out;
}

// Returns true after sleeping the full time and false as soon as the server is stopping.
bool HttpStandIn::nap(double seconds) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_; });
}

void HttpStandIn::accept_loop() {
  while (true) {
    // Registering under mutex_ means each connection is either reached by the destructor's
    // shutdown sweep or sees stopping_ here and is closed.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpStandIn::serve(int fd) {
  std::string buffer;
  char buf[4096];
  After after = After::Keep;
  while (after == After::Keep) {
    std::size_t end;
    // Reads until a blank line ends the head. Any bytes after it stay in buffer as the start of
    // the next request.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < kMaxHead) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      buffer.append(buf, static_cast<std::size_t>(n));
    }
    // End of file, an error, or a head over kMaxHead without a blank line all close the
    // connection.
    if (end == std::string::npos) {
      after = After::Close;
      break;
    }
    // The head keeps the last header's CRLF so header() can find the line; the erase also removes
    // the blank line.
    std::string head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    // "GET /path HTTP/1.1"
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) {
      after = After::Drop;
      break;
    }
    // Only the method, the path without query, and the Range header are kept.
    Request request{head.substr(0, sp1), target_path(head.substr(sp1 + 1, sp2 - sp1 - 1)),
                    header(head, "Range")};
    // A default Rule, used when nothing matches, makes answer() serve the file named by the
    // request path.
    Rule rule;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      for (auto& r : rules_) {
        if (r.path && *r.path != request.path) continue;
        if (r.method && *r.method != request.method) continue;
        // times counts down per match; at 0 the rule is skipped so a later one applies. A rule
        // with times 2 answers exactly two requests.
        if (r.times) {
          if (*r.times <= 0) continue;
          --*r.times;
        }
        // The rule is copied so the answer runs outside the lock while tests may change the rules.
        rule = r;
        break;
      }
    }
    after = answer(fd, request, rule);
  }
  // Drop aborts both directions. Otherwise only the sending side is closed and input drained, so
  // the kernel does not reset the connection and discard data the client has not read yet.
  if (after == After::Drop) {
    ::shutdown(fd, SHUT_RDWR);
  } else {
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  {
    // The fd leaves open_ and is closed under the lock, so the destructor never shuts down a
    // number already closed and perhaps reused.
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
  }
}

HttpStandIn::After HttpStandIn::answer(int fd, const Request& request, const Rule& rule) {
  // A stall that is cut short by stopping drops the connection without an answer.
  if (rule.stall_seconds > 0 && !nap(rule.stall_seconds)) return After::Drop;
  if (rule.reply) {
    const Reply& reply = *rule.reply;
    // A held reply waits for release() or for the server to stop.
    if (reply.hold) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return released_ || stopping_; });
    }
    std::string out = status_line(reply.status, reply.reason);
    // Exact gives the real length. None gives no length, so the body ends with the close. Half
    // sends chunked framing with a Content-Length of half the body: a 10-byte body advertises 5.
    switch (reply.length) {
      case Reply::Length::Exact:
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        break;
      case Reply::Length::None:
        break;
      case Reply::Length::Half:
        out += "Transfer-Encoding: chunked\r\nContent-Length: " +
               std::to_string(reply.body.size() / 2) + "\r\n";
        break;
    }
    // Reply answers always close the connection afterwards.
    out += "Connection: close\r\n\r\n";
    bool ok = send_all(fd, out);
    std::string_view body = reply.body;
    // In Half mode each piece is framed as a chunk with its hex size.
    for (std::size_t at = 0; ok && at < body.size(); at += kPiece) {
      std::string_view piece = body.substr(at, kPiece);
      if (reply.length == Reply::Length::Half) {
        ok =
            send_all(fd, hex(piece.size()) + "\r\n") && send_all(fd, piece) && send_all(fd, "\r\n");
      } else {
        ok = send_all(fd, piece);
      }
    }
    // The zero-size final chunk goes out only when every piece was sent.
    if (ok && reply.length == Reply::Length::Half) send_all(fd, "0\r\n\r\n");
    return After::Close;
  }
  if (rule.status) return kept(send_empty(fd, *rule.status));
  if (rule.redirect) {
    return kept(send_all(fd, status_line(302, "Found") + "Location: " + *rule.redirect +
                                 "\r\nContent-Length: 0\r\n\r\n"));
  }
  return answer_file(fd, request, rule);
}

HttpStandIn::After HttpStandIn::answer_file(int fd, const Request& request, const Rule& rule) {
  const bool head = request.method == "HEAD";
  // Without serve, the name is the last path segment: "/dl/a.bin" gives "a.bin". file_name_ may
  // then map it.
  std::string name = rule.serve ? *rule.serve : request.path.substr(request.path.rfind('/') + 1);
  if (file_name_) name = file_name_(name);
  std::error_code ec;
  std::filesystem::path full = files_ ? *files_ / name : std::filesystem::path();
  // Answers 404 when there is no files folder, the name is empty or contains a slash, or it is not
  // a regular file, so only entries directly in files_ are served.
  if (!files_ || name.empty() || name.find('/') != std::string::npos ||
      !std::filesystem::is_regular_file(full, ec)) {
    return kept(send_empty(fd, 404));
  }
  const std::uint64_t size = std::filesystem::file_size(full, ec);
  std::uint64_t start = 0;
  if (request.range && request.range->starts_with("bytes=") && request.range->ends_with('-') &&
      !rule.ignore_range) {
    // Only the open-ended form "bytes=N-" is honoured: "bytes=100-" starts at 100. Any other Range
    // is served whole with 200.
    start = std::stoull(request.range->substr(6, request.range->size() - 7));
  }
  // A start beyond the file size gets 416.
  if (start > size) return kept(send_empty(fd, 416));
  const int status = start ? 206 : 200;
  std::string out = status_line(status, phrase(status));
  const bool endless = !head && rule.endless;
  // head_length, when set, decides a HEAD answer's length header: its inner value is sent as
  // given, and an empty inner value sends no length at all.
  if (head && rule.head_length) {
    if (*rule.head_length) out += "Content-Length: " + **rule.head_length + "\r\n";
  } else if (endless) {
    out += "Connection: close\r\n";
  } else {
    // The advertised length includes the extra bytes appended after the file, except on HEAD.
    const std::uint64_t extra = head ? 0 : rule.extra;
    out += "Content-Length: " + std::to_string(size - start + extra) + "\r\n";
  }
  if (start) {
    out += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
           std::to_string(size) + "\r\n";
  }
  out += "\r\n";
  if (!send_all(fd, out)) return After::Drop;
  // A HEAD answer is headers only, so the connection stays for the next request.
  if (head) return After::Keep;

  std::uint64_t count = size - start;
  // cut_after caps the file bytes sent; the connection is then dropped, leaving the body short of
  // its Content-Length.
  if (rule.cut_after) count = std::min(count, *rule.cut_after);
  int file = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return After::Drop;
  // With a rate, pieces have the rule's size; otherwise they are 64 KiB.
  const std::size_t piece = rule.rate ? rule.piece : kPiece * 4;
  std::string data(piece, '\0');
  std::uint64_t sent = 0;
  bool ok = true;
  while (ok && sent < count) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, count - sent));
    ssize_t n = ::pread(file, data.data(), want, static_cast<off_t>(start + sent));
    if (n <= 0) {
      ok = false;
      break;
    }
    ok = send_all(fd, std::string_view(data.data(), static_cast<std::size_t>(n)));
    sent += static_cast<std::uint64_t>(n);
    // Throttles by sleeping n / rate seconds after each piece: 4096 bytes at 8192 bytes per second
    // naps 0.5 s. A stop during the nap ends the transfer.
    if (ok && rule.rate) ok = nap(static_cast<double>(n) / *rule.rate);
  }
  ::close(file);
  if (!ok) return After::Drop;
  // The filler repeats the bytes 0 to 255; it supplies the extra bytes first, then endless bodies
  // repeat it up to kEndlessCap.
  std::string junk(65536, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i % 256);
  for (std::uint64_t left = rule.extra; ok && left > 0;) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, junk.size()));
    ok = send_all(fd, std::string_view(junk).substr(0, n));
    left -= n;
  }
  for (std::uint64_t more = 0; ok && rule.endless && more < kEndlessCap; more += junk.size()) {
    ok = send_all(fd, junk);
  }
  // The connection is kept only when everything went out and the body matched its length; a cut or
  // endless body drops it.
  return ok && !rule.cut_after && !rule.endless ? After::Keep : After::Drop;
}

}  // namespace ordra::testing
