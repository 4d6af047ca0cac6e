// A stand-in for the maker's update server on 127.0.0.1: it answers the endpoint and the
// package addresses as told, and misbehaves on command.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ordra::testing {

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // Exact: Content-Length of the body. None: no length, the connection closes after the body.
  // Half: chunked, while a Content-Length announces half of the body.
  enum class Length { Exact, None, Half } length = Length::Exact;
  bool hold = false;  // answers only after release()
};

class StandIn {
 public:
  // Listens on 127.0.0.1:port; throws when the port cannot be had.
  explicit StandIn(int port);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // What a GET of `path` answers; anything else answers 404.
  void set(const std::string& path, Reply reply);
  // Lets held answers go.
  void release();
  // The paths asked for so far, in order.
  std::vector<std::string> requests();
  std::string url(const std::string& path) const;

 private:
  void accept_loop();
  void serve(int fd);

  int port_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable released_cv_;
  bool released_ = false;
  bool stopping_ = false;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace ordra::testing
