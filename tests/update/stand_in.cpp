/*
 * A small HTTP/1.1 server on the loopback address for tests. The constructor binds and starts an
 * acceptor thread, and each accepted connection gets its own thread running serve. All threads
 * share one mutex guarding the reply table, the request log and the hold and stop flags. Replies
 * are configured with set, and a held reply waits until release or destruction. The destructor
 * stops acceptance before swapping out the connection threads, so no thread can be appended after
 * they are collected.
 */
#include "stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ordra::testing {

namespace {

// Bodies go out in pieces of this size. In chunked mode each piece becomes one chunk with its own
// hex length line.
constexpr std::size_t kPiece = 16384;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE, so the failure arrives as
    // a return value instead.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

StandIn::StandIn(int port) : port_(port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("the update stand-in cannot listen on port " + std::to_string(port));
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

StandIn::~StandIn() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Held serve threads also wake on stopping_, so they can answer and end before being joined.
  released_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Shutting down the listening socket makes the blocked accept4 fail, which is what ends
  // accept_loop before this join.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(connections_);
  }
  for (auto& t : open) t.join();
}

void StandIn::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void StandIn::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

std::vector<std::string> StandIn::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string StandIn::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void StandIn::accept_loop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Checking stopping_ and appending under the same lock means the destructor's swap sees every
    // connection thread that was started.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void StandIn::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  auto sp1 = head.find(' ');
  auto sp2 = head.find(' ', sp1 + 1);
  std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  // Paths never configured get this 404 with an exact length.
  Reply reply{404, "Not Found", "not found", Reply::Length::Exact, false};
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(path);
    if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    // The request is logged before any hold, so requests() already lists a held path while its
    // answer waits.
    if (reply.hold) released_cv_.wait(lock, [&] { return released_ || stopping_; });
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  switch (reply.length) {
    case Reply::Length::Exact:
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      break;
    case Reply::Length::None:
      break;
    // Half mode sends a chunked body while also announcing half its size. For example, a
    // 400000-byte body is announced as Content-Length: 200000.
    case Reply::Length::Half:
      out +=
          "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(reply.body.size() / 2) +
          "\r\n";
      break;
  }
  out += "Connection: close\r\n\r\n";
  bool ok = send_all(fd, out);
  std::string_view body = reply.body;
  for (std::size_t at = 0; ok && at < body.size(); at += kPiece) {
    std::string_view piece = body.substr(at, kPiece);
    if (reply.length == Reply::Length::Half) {
      ok = send_all(fd, hex(piece.size()) + "\r\n") && send_all(fd, piece) && send_all(fd, "\r\n");
    } else {
      ok = send_all(fd, piece);
    }
  }
  // The zero-length chunk ends a chunked body, and it is sent only if every piece went out.
  if (ok && reply.length == Reply::Length::Half) send_all(fd, "0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace ordra::testing
