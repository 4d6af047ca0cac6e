// TCP over the loopback address 127.0.0.1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // "connection timed out".
  static Result<Connection> open(std::uint16_t port, std::chrono::milliseconds limit);

  // Bounds each wait for data, not the whole exchange.
  Status set_receive_timeout(std::chrono::seconds limit) const;
  // Sends every byte, however long that takes. With `more_follows` the bytes may wait for the
  // next send, so a short head and its body leave together.
  Status send_all(std::string_view bytes, bool more_follows = false) const;
  // Appends everything the peer sends until it closes the connection (a reset counts as the
  // close). Any other failure, the receive time-out included, is answered as an error.
  Status receive_to_end(ReceivedBytes& out) const;

 private:
  int fd_ = -1;
};

// A port that is free now: bound on 127.0.0.1 port 0, read back, released.
Result<std::uint16_t> free_loopback_port();

}  // namespace sys
