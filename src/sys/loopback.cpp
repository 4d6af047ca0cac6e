#include "sys/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "sys/error.h"

namespace sys {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Waits for a non-blocking connect to finish; answers 0, an errno value, or -1 on time-out.
int finish_connect(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

}  // namespace

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Connection> Connection::open(std::uint16_t port, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return os_error();
  Connection c(fd);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return os_error();
    int err = finish_connect(fd, limit);
    if (err < 0) return fail("connection timed out");
    if (err != 0) return os_error(err);
  }
  // Blocking from here on: the receive time-out bounds the waits.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error();
  return c;
}

Status Connection::set_receive_timeout(std::chrono::seconds limit) const {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count());
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return os_error();
  return {};
}

Status Connection::send_all(std::string_view bytes, bool more_follows) const {
  const int flags = MSG_NOSIGNAL | (more_follows ? MSG_MORE : 0);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ReceivedBytes::Free::operator()(char* p) const {
  std::free(p);
}

Status Connection::receive_to_end(ReceivedBytes& out) const {
  constexpr std::size_t kFirst = 64 * 1024;
  for (;;) {
    if (out.capacity - out.size < kFirst / 4) {
      std::size_t capacity = std::max(kFirst, out.capacity * 2);
      // realloc moves the pages of a large block instead of copying them.
      char* grown = static_cast<char*>(std::realloc(out.data.get(), capacity));
      if (!grown) fail_fast("out of memory receiving an answer");
      (void)out.data.release();
      out.data.reset(grown);
      out.capacity = capacity;
    }
    ssize_t n = ::recv(fd_, out.data.get() + out.size, out.capacity - out.size, 0);
    if (n > 0) {
      out.size += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return {};
    return os_error();
  }
}

Result<std::uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error();
  Connection guard(fd);
  sockaddr_in addr = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return os_error();
  if (::listen(fd, 1) != 0) return os_error();
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return os_error();
  return ntohs(addr.sin_port);
}

}  // namespace sys
