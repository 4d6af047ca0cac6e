// A loopback HTTP server that stands in for the outside download and update servers in tests:
// it serves files from a folder (with "bytes=N-" ranges) or set answers, also as an HTTP proxy
// (absolute addresses), and misbehaves on command by rules.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ordra::testing {

// A set answer instead of a file.
struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // Exact: Content-Length of the body. None: no length, the connection closes after the body.
  // Half: chunked, while a Content-Length announces half of the body.
  enum class Length { Exact, None, Half } length = Length::Exact;
  bool hold = false;  // answers only after release()
};

// The first rule that fits a request (path and method, when given) and has times left says
// how it is answered; without one, the file of that name is served.
struct Rule {
  std::optional<std::string> path;
  std::optional<std::string> method;
  std::optional<int> times;
  std::optional<Reply> reply;           // this answer
  std::optional<int> status;            // this status with an empty body
  std::optional<std::string> redirect;  // 302 to this address
  // The Content-Length text of a HEAD answer (an empty optional inside: none).
  std::optional<std::optional<std::string>> head_length;
  bool ignore_range = false;               // 200 with the whole file
  std::optional<std::uint64_t> cut_after;  // the headers and this many body bytes, then drop
  std::optional<std::string> serve;        // this file instead
  double stall_seconds = 0;                // wait before answering
  std::optional<double> rate;              // about this many body bytes a second
  std::size_t piece = 16384;               // with rate: the size of each send
  std::uint64_t extra = 0;                 // GET bodies carry this many bytes more (counted)
  bool endless = false;  // GET bodies go on without end after the file (no length)
};

struct Request {
  std::string method;
  std::string path;
  std::optional<std::string> range;  // the Range header
};

class HttpStandIn {
 public:
  // Listens on 127.0.0.1:port (0: a free one); throws when the port cannot be had. Files are
  // served from `files` when given, under the name `file_name` makes of the last path step.
  explicit HttpStandIn(int port = 0, std::optional<std::filesystem::path> files = std::nullopt,
                       std::function<std::string(const std::string&)> file_name = {});
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

  // Replaces the rules; their counts start afresh.
  void rules(std::vector<Rule> list);
  // What a request of `path` answers, in place of an earlier set().
  void set(const std::string& path, Reply reply);
  // Lets held answers go.
  void release();

  // The requests so far, oldest first.
  std::vector<Request> requests();
  // Their paths.
  std::vector<std::string> paths();

 private:
  void accept_loop();
  void serve(int fd);
  // What becomes of a connection after an answer: kept for the next request, closed once the
  // client has read all, or dropped at once.
  enum class After { Keep, Close, Drop };
  static After kept(bool sent);
  After answer(int fd, const Request& request, const Rule& rule);
  After answer_file(int fd, const Request& request, const Rule& rule);
  // Waits, unless the server stops first; false when it does.
  bool nap(double seconds);

  int port_ = 0;
  int listen_fd_ = -1;
  std::optional<std::filesystem::path> files_;
  std::function<std::string(const std::string&)> file_name_;
  std::thread acceptor_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<Rule> rules_;
  std::vector<Request> requests_;
  std::set<int> open_;
  std::vector<std::thread> connections_;
};

}  // namespace ordra::testing
