// TCP over the loopback address 127.0.0.1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sys/result.h"

namespace sys {

// Received bytes in heap memory that grows without copying where the allocator can move
// whole pages (large blocks), and can be handed on without a copy.
struct ReceivedBytes {
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::span<char> span() const { return {data.get(), size}; }
};

// The text of an answer that grows past its cap.
inline constexpr FixedError kAnswerTooLarge{ErrorKind::too_large, "answer too large"};
// The text of an exchange given up because its `stop` test said so.
inline constexpr FixedError kExchangeStopped{ErrorKind::stopped, "stopped"};

// What bounds one whole exchange: the moment by which it is over, however the peer trickles,
// and a test asked at least every 100 ms while it waits whether to give up at once.
struct ExchangeBounds {
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> stop;  // may be empty
};

// A connected socket, closed when it goes out of scope.
class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  Connection(Connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Connects to 127.0.0.1:`port`; a connect that takes longer than `limit` fails with
  // "connection timed out". The socket stays non-blocking: every later wait is a poll.
  static Result<Connection> open(std::uint16_t port, std::chrono::milliseconds limit);

  // Sends every byte before the deadline. With `more_follows` the bytes may wait for the next
  // send, so a short head and its body leave together. A peer that stops reading past the
  // deadline gives the system's time-out text (EAGAIN).
  Status send_all(std::string_view bytes, const ExchangeBounds& bounds,
                  bool more_follows = false) const;
  // Appends everything the peer sends until it closes the connection (a reset counts as the
  // close). Past the deadline: the system's time-out text (EAGAIN); more than `max_bytes`:
  // kAnswerTooLarge, with at most `max_bytes` + 1 bytes ever held. Any other failure is
  // answered as its error.
  Status receive_to_end(ReceivedBytes& out, std::size_t max_bytes,
                        const ExchangeBounds& bounds) const;

 private:
  int fd_ = -1;
};

// A port that is free now: bound on 127.0.0.1 port 0, read back, released.
Result<std::uint16_t> free_loopback_port();

}  // namespace sys
