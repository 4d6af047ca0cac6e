// A stand-in for the llama.cpp inference server, for tests and benchmarks. It accepts exactly
// the server's command line, listens on 127.0.0.1 at the given port, answers "GET /health"
// and "POST /v1/chat/completions" with the bearer key, and ends each answer by closing the
// connection. Options before the server's arguments make it misbehave:
//
//   ordra-standin [--standin-log FILE] [--standin-healthy-after-ms N] [--standin-gpu-fails]
//                 [--standin-listen-after-ms N] [--standin-chat MODE]
//                 [--standin-health trickle] SERVER-ARGS...
//
// With "--standin-health trickle" every "/health" answer comes one byte every 50 ms and never
// ends; each such request is logged to FILE.health.
//
// A chat body that begins with {"standin":"MODE" chooses the answer for that request; the
// modes are listed at answer_chat. Command-line or request faults exit with status 2 or
// answer 400; a wrong key answers 401.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/ascii.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Config {
  std::string log;
  long healthy_after_ms = 0;
  long listen_after_ms = 0;
  bool gpu_fails = false;
  std::string chat_mode = "echo";
  std::string health_mode;
  std::vector<std::string> argv;  // the whole command line
  std::string model, key, ngl, mmproj;
  int port = 0;
};

Config g;
Clock::time_point g_start;

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "ordra-standin: %s\n", why.c_str());
  std::exit(2);
}

bool is_key(const std::string& k) {
  if (k.size() != 32) return false;
  for (char c : k) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The server's command line, exactly as the program gives it.
void parse_server_args(const std::vector<std::string>& a) {
  auto at = [&](std::size_t i) -> const std::string& {
    if (i >= a.size()) refuse("command line too short");
    return a[i];
  };
  const std::vector<std::pair<std::size_t, std::string>> fixed = {
      {0, "-m"}, {2, "--host"}, {3, "127.0.0.1"},   {4, "--port"}, {6, "--api-key"},
      {8, "-c"}, {9, "8192"},   {10, "--parallel"}, {11, "1"},     {12, "-ngl"}};
  for (const auto& [i, text] : fixed) {
    if (at(i) != text) refuse("argument " + std::to_string(i) + " is not " + text);
  }
  g.model = at(1);
  g.port = std::stoi(at(5));
  g.key = at(7);
  if (!is_key(g.key)) refuse("the key is not 32 lower-case hex digits");
  g.ngl = at(13);
  if (g.ngl != "999" && g.ngl != "0") refuse("unexpected -ngl " + g.ngl);
  if (a.size() == 16 && a[14] == "--mmproj") {
    g.mmproj = a[15];
  } else if (a.size() != 14) {
    refuse("unexpected trailing arguments");
  }
}

bool send_all(int fd, std::string_view bytes, int flags = 0) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Request {
  std::string head;  // up to and including the empty line
  std::string method, path, body;
  std::vector<std::string> lines;
};

// Reads one request: the head, then Content-Length bytes of body.
bool read_request(int fd, Request& r) {
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  r.head = data.substr(0, head_end + 4);
  std::size_t pos = 0;
  while (pos < head_end) {
    auto e = data.find("\r\n", pos);
    r.lines.push_back(data.substr(pos, e - pos));
    pos = e + 2;
  }
  std::size_t length = 0;
  for (const auto& line : r.lines) {
    std::string l = sys::to_lower(line);
    if (l.rfind("content-length:", 0) == 0) length = std::stoull(line.substr(15));
  }
  auto sp1 = r.lines[0].find(' ');
  auto sp2 = r.lines[0].find(' ', sp1 + 1);
  r.method = r.lines[0].substr(0, sp1);
  r.path = r.lines[0].substr(sp1 + 1, sp2 - sp1 - 1);
  // The body goes straight into its own string, without passing through `data`.
  r.body.resize(length);
  std::size_t have = std::min(length, data.size() - (head_end + 4));
  std::memcpy(r.body.data(), data.data() + head_end + 4, have);
  while (have < length) {
    ssize_t n = ::recv(fd, r.body.data() + have, length - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

std::string answer_head(int status, std::size_t length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Other");
  out += "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length);
  return out + "\r\nConnection: close\r\n\r\n";
}

std::string answer(int status, std::string_view body) {
  return answer_head(status, body.size()) + std::string(body);
}

// `body` in three chunks (the last possibly empty), each size line given by `size_line`.
std::string chunks(std::string_view header, std::string_view body, bool extension, bool cut_last,
                   bool bad_size) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  out += header;
  out += "\r\nConnection: close\r\n\r\n";
  std::size_t third = body.size() / 3;
  std::vector<std::string_view> parts{body.substr(0, third), body.substr(third, third),
                                      body.substr(2 * third)};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    char size[32];
    std::snprintf(size, sizeof size, "%zX", parts[i].size());
    out += bad_size && i == 1 ? std::string("zz") : std::string(size);
    if (extension) out += ";name=value";
    out += "\r\n";
    if (cut_last && i + 1 == parts.size()) {
      out += parts[i].substr(0, parts[i].size() / 2);
      return out;
    }
    out += parts[i];
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

std::string readlink_text(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

std::string info(const Request& r) {
  nlohmann::json j;
  j["pid"] = ::getpid();
  j["session_leader"] = ::getsid(0) == ::getpid();
  j["argv"] = g.argv;
  const char* lib = std::getenv("LD_LIBRARY_PATH");
  j["ld_library_path"] = lib ? lib : nullptr;
  std::error_code ec;
  j["cwd"] = std::filesystem::current_path(ec).string();
  j["head"] = r.head;
  j["body_size"] = r.body.size();
  nlohmann::json fds = nlohmann::json::object();
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    fds[e.path().filename().string()] = readlink_text(e.path().string());
  }
  j["fds"] = fds;
  return j.dump();
}

// Appends one JSON line to `path` (the start log, or its ".stalls" companion).
void append_log(const std::string& path, const nlohmann::json& j) {
  std::string line = j.dump() + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) refuse("cannot open the log");
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    refuse("cannot write the log");
  }
  ::close(fd);
}

void log_start() {
  if (g.log.empty()) return;
  append_log(g.log, {{"pid", ::getpid()}, {"ngl", g.ngl}, {"port", g.port}});
}

// Sends `head` whole, then one byte every 50 ms until the peer goes away.
void trickle(int fd, std::string_view head) {
  if (!send_all(fd, head)) return;
  while (send_all(fd, "x")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Modes: echo (the body back), info (what the server sees, as JSON), status-N, chunked,
// chunked-caps, chunked-ext, chunked-nospace, chunked-cut, chunked-bad, close (no answer),
// nostatus, cut-head (a head without its end), stall (never answers), exit (answers, then
// the server ends), endless (a body without end, as fast as it is taken), trickle (a body
// without end, one byte every 50 ms).
void answer_chat(int fd, const Request& r) {
  std::string mode = g.chat_mode;
  constexpr std::string_view kPrefix = "{\"standin\":\"";
  if (r.body.rfind(kPrefix, 0) == 0) {
    auto end = r.body.find('"', kPrefix.size());
    mode = r.body.substr(kPrefix.size(), end - kPrefix.size());
  }
  const std::string& b = r.body;
  if (mode == "echo") {
    // The head, then the body from where it lies.
    send_all(fd, answer_head(200, b.size()), MSG_MORE);
    send_all(fd, b);
  } else if (mode == "info") {
    send_all(fd, answer(200, info(r)));
  } else if (mode.rfind("status-", 0) == 0) {
    send_all(fd, answer(std::stoi(mode.substr(7)), "{\"error\":\"refused\"}"));
  } else if (mode == "chunked") {
    send_all(fd, chunks("Transfer-Encoding: chunked", b, false, false, false));
  } else if (mode == "chunked-caps") {
    send_all(fd, chunks("TRANSFER-ENCODING: Chunked", b, false, false, false));
  } else if (mode == "chunked-ext") {
    send_all(fd, chunks("Transfer-Encoding: chunked", b, true, false, false));
  } else if (mode == "chunked-nospace") {
    send_all(fd, chunks("Transfer-Encoding:chunked", b, false, false, false));
  } else if (mode == "chunked-cut") {
    send_all(fd, chunks("Transfer-Encoding: chunked", b, false, true, false));
  } else if (mode == "chunked-bad") {
    send_all(fd, chunks("Transfer-Encoding: chunked", b, false, false, true));
  } else if (mode == "close") {
  } else if (mode == "nostatus") {
    send_all(fd, "HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  } else if (mode == "cut-head") {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n");
  } else if (mode == "stall") {
    if (!g.log.empty()) append_log(g.log + ".stalls", {{"pid", ::getpid()}});
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } else if (mode == "endless") {
    send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string block(64 * 1024, 'x');
    while (send_all(fd, block)) {
    }
  } else if (mode == "trickle") {
    trickle(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  } else if (mode == "exit") {
    send_all(fd, answer(200, b));
    ::shutdown(fd, SHUT_RDWR);
    std::_Exit(0);
  } else {
    send_all(fd, answer(400, "{\"error\":\"unknown stand-in mode\"}"));
  }
}

void serve(int fd) {
  Request r;
  if (read_request(fd, r)) {
    const std::vector<std::string> expected_tail = {
        "Host: 127.0.0.1", "Authorization: Bearer " + g.key, "Content-Type: application/json",
        "Content-Length: " + std::to_string(r.body.size()), "Connection: close"};
    std::vector<std::string> tail(r.lines.begin() + 1, r.lines.end());
    bool key_ok = tail.size() >= 2 && tail[1] == expected_tail[1];
    if (!key_ok) {
      send_all(fd, answer(401, "{\"error\":\"invalid api key\"}"));
    } else if (tail != expected_tail || r.lines[0] != r.method + " " + r.path + " HTTP/1.1") {
      send_all(fd, answer(400, "{\"error\":\"unexpected request head\"}"));
    } else if (r.method == "GET" && r.path == "/health" && g.health_mode == "trickle") {
      if (!g.log.empty()) append_log(g.log + ".health", {{"pid", ::getpid()}});
      trickle(fd, "");
    } else if (r.method == "GET" && r.path == "/health") {
      long age =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
      if (age < g.healthy_after_ms) {
        send_all(fd, answer(503, "{\"error\":\"loading model\"}"));
      } else {
        send_all(fd, answer(200, "{\"status\":\"ok\"}"));
      }
    } else if (r.method == "POST" && r.path == "/v1/chat/completions") {
      answer_chat(fd, r);
    } else {
      send_all(fd, answer(404, "{\"error\":\"not found\"}"));
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  g_start = Clock::now();
  g.argv.assign(argv, argv + argc);
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--standin-", 0) != 0) break;
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) refuse("missing value for " + a);
      return argv[++i];
    };
    if (a == "--standin-log") {
      g.log = value();
    } else if (a == "--standin-healthy-after-ms") {
      g.healthy_after_ms = std::stol(value());
    } else if (a == "--standin-listen-after-ms") {
      g.listen_after_ms = std::stol(value());
    } else if (a == "--standin-gpu-fails") {
      g.gpu_fails = true;
    } else if (a == "--standin-health") {
      g.health_mode = value();
      if (g.health_mode != "trickle") refuse("unknown health mode " + g.health_mode);
    } else if (a == "--standin-chat") {
      g.chat_mode = value();
    } else {
      refuse("unknown option " + a);
    }
  }
  parse_server_args(std::vector<std::string>(argv + i, argv + argc));
  log_start();
  if (g.gpu_fails && g.ngl == "999") {
    // As a server whose model does not fit the graphics card: gone during the health wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 3;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(g.listen_after_ms));

  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(g.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) refuse("cannot bind");
  if (::listen(lfd, 128) != 0) refuse("cannot listen");
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      refuse("accept failed");
    }
    std::thread(serve, fd).detach();
  }
}
