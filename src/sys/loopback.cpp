/*
 * Opens loopback TCP connections and moves bytes over them with non-blocking sockets, so every
 * wait is a poll bounded by a deadline. open() starts a non-blocking connect; if the connect is
 * still in progress, finish_connect polls for writability and reads the outcome from SO_ERROR.
 * send_all and receive_to_end loop over send and recv and call await whenever the socket would
 * block. await checks the stop test and the deadline before each poll. Connection owns its
 * descriptor and closes it when destroyed or overwritten by a move.
 */
#include "sys/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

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
  // The deadline is fixed once, so a poll repeated after EINTR shares the one limit instead of
  // getting it afresh.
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
    // Readiness for writing says only that the connect has finished; SO_ERROR gives its result, 0
    // for success or an errno value such as ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

// Waits until `fd` is ready for `events`, in slices short enough to ask `bounds.stop` often.
Status await(int fd, short events, const ExchangeBounds& bounds) {
  constexpr auto kStopSlice = std::chrono::milliseconds(100);
  for (;;) {
    if (bounds.stop && bounds.stop()) return fail(kExchangeStopped);
    // ceil rounds the remaining time up, so with 0.3 ms left the poll waits 1 ms instead of seeing
    // zero and timing out early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline -
                                                             std::chrono::steady_clock::now());
    if (left.count() <= 0) return os_error(EAGAIN);
    // With a stop test, each poll lasts at most 100 ms; a deadline 5 s away then takes about 50
    // polls, each preceded by a stop check.
    if (bounds.stop) left = std::min(left, std::chrono::milliseconds(kStopSlice));
    // Keeps the timeout within what poll's int argument can hold when the deadline lies far ahead.
    left = std::min(left, std::chrono::milliseconds(std::numeric_limits<int>::max()));
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error();
    // Ready, or the peer closed or failed: the next send or receive tells which.
    if (n > 0) return {};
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
  // Wrapping fd at once makes every early return below close the socket.
  Connection c(fd);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return os_error();
    int err = finish_connect(fd, limit);
    // finish_connect answers -1 for a time-out; any other nonzero value is an errno code.
    if (err < 0) return fail(Error(ErrorKind::timed_out, "connection timed out"));
    if (err != 0) return os_error(err);
  }
  return c;
}

Status Connection::send_all(std::string_view bytes, const ExchangeBounds& bounds,
                            bool more_follows) const {
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of SIGPIPE.
  // MSG_DONTWAIT keeps each send from blocking. MSG_MORE lets the kernel hold back a partial
  // segment.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more_follows ? MSG_MORE : 0);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), flags);
    if (n >= 0) {
      // After a partial send, the accepted bytes are dropped from the view and the loop sends the
      // rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return os_error();
    if (auto ok = await(fd_, POLLOUT, bounds); !ok) return ok;
  }
  return {};
}

void ReceivedBytes::Free::operator()(char* p) const {
  std::free(p);
}

Status Connection::receive_to_end(ReceivedBytes& out, std::size_t max_bytes,
                                  const ExchangeBounds& bounds) const {
  constexpr std::size_t kFirst = 64 * 1024;
  // One byte past the cap tells an answer of exactly the cap from a longer one.
  const std::size_t most = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  for (;;) {
    if (out.size >= most) return fail(kAnswerTooLarge);
    // The buffer grows only when less than a quarter of kFirst (16 KiB) is free and the cap allows
    // more. Capacity doubles from 64 KiB, clipped to most; with most 100001, it goes 65536 and
    // then 100001.
    if (out.capacity - out.size < kFirst / 4 && out.capacity < most) {
      std::size_t capacity = std::min(most, std::max(kFirst, out.capacity * 2));
      // realloc moves the pages of a large block instead of copying them.
      char* grown = static_cast<char*>(std::realloc(out.data.get(), capacity));
      if (!grown) fail_fast("out of memory receiving an answer");
      (void)out.data.release();
      out.data.reset(grown);
      out.capacity = capacity;
    }
    ssize_t n = ::recv(fd_, out.data.get() + out.size, out.capacity - out.size, MSG_DONTWAIT);
    if (n > 0) {
      out.size += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // A reset from the peer ends the answer like an orderly close and keeps the bytes already
    // received.
    if (errno == ECONNRESET) return {};
    if (errno != EAGAIN && errno != EWOULDBLOCK) return os_error();
    if (auto ok = await(fd_, POLLIN, bounds); !ok) return ok;
  }
}

Result<std::uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error();
  // Used only to close the descriptor on every return.
  Connection guard(fd);
  sockaddr_in addr = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return os_error();
  if (::listen(fd, 1) != 0) return os_error();
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return os_error();
  // The port is released when guard closes the socket at return, so another process may take it
  // before the caller binds it.
  return ntohs(addr.sin_port);
}

}  // namespace sys
