// Chat round trips through ordra_ai (the program's start-up, permission check and dispatcher
// on the headless host, as ordra-headless runs them) against the stand-in inference server,
// beside curl sending the same requests to the same server in the same run; and the time
// from the first chat to its answer when the server becomes healthy only after N ms.
//
//   ai-chat-bench STANDIN [--small N] [--large N] [--runs N] [--healthy MS,MS,...]
//
// --small/--large: round trips with a 1 KiB and a 1 MiB body (default 2000 and 200); each
// figure is the best of --runs runs (default 3) with the median beside it.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ai/engine_http.h"
#include "ai/folder.h"
#include "ai/state.h"
#include "framework/app.h"
#include "framework/channel.h"
#include "framework/testing/headless_host.h"
#include "main/startup.h"
#include "support/bench_support.h"
#include "support/page_caller.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::since;

// Defaults apply unless overridden; `healthy` lists the server delays in milliseconds, each
// measured separately, and `--healthy` replaces the whole list rather than adding to it.
struct Options {
  fs::path standin;
  int small = 2000;
  int large = 200;
  int runs = 3;
  std::vector<long> healthy = {0, 1000, 3000};
};

// Being [[noreturn]] lets callers use it as the last step of a failing branch with nothing after
// it; the run ends with exit status 1.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ai-chat-bench: %s\n", what.c_str());
  std::exit(1);
}

// The stream state is checked only after writing, so a file that cannot be opened and a write that
// fails both end the run here.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) die("cannot write " + path.string());
}

// "llama-server" in `folder`: the stand-in, healthy after `healthy_ms`.
void write_engine(const fs::path& folder, const fs::path& standin, long healthy_ms) {
  write(folder / "llama-server", "#!/bin/sh\nexec " + bench::shell_quoted(standin.string()) +
                                     " --standin-healthy-after-ms " + std::to_string(healthy_ms) +
                                     " \"$@\"\n");
  // owner_all replaces all permission bits with read, write and execute for the owner; execute is
  // what lets the program start the script.
  fs::permissions(folder / "llama-server", fs::perms::owner_all);
}

// min, max and median dereference the first element, so `values` must not be empty; main clamps
// --runs to at least 1, which guarantees one value per figure.
struct Figures {
  std::vector<double> values;
  double max() const { return *std::max_element(values.begin(), values.end()); }
  double min() const { return *std::min_element(values.begin(), values.end()); }
  // For an even count this takes the upper middle value: with four values, index 2, the third
  // smallest.
  double median() const {
    auto v = values;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

using Caller = bench::PageCaller;

// The reply check compares lengths, so the body must be exactly `size` bytes: the 39-byte prefix
// is padded with letters until four bytes remain, then closed with four characters. For 1024 this
// pads to 1020 and ends at 1024; the first letter is 'n' because 39 % 26 is 13.
std::string body_of(std::size_t size) {
  std::string body = R"({"messages":[{"role":"user","content":")";
  while (body.size() + 4 < size) body += static_cast<char>('a' + body.size() % 26);
  return body + "\"}]}";
}

// Round trips per second through the dispatcher.
double program_rate(Caller& caller, const std::string& body, int count) {
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto r = caller.call("ordra_ai", fw::Buffer::copy_of(std::string_view(body)));
    if (r.kind != fw::CommandReply::Kind::Raw || r.raw.size() != body.size()) {
      die("chat failed: " + r.text);
    }
  }
  return count / since(t0);
}

// Round trips per second of the HTTP client alone, without the dispatcher.
double client_rate(std::uint16_t port, const std::string& key, const std::string& body, int count) {
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    // This goes straight to the running server's port with its key, bypassing the dispatcher; the
    // 900 s timeout covers the 1 MiB round trips.
    auto r = ai::engine_request(port, key, "POST", "/v1/chat/completions", body,
                                std::chrono::seconds(900));
    if (!r || r->size() != body.size()) die("request failed");
  }
  return count / since(t0);
}

// Round trips per second of one curl process sending `count` requests one after another.
double curl_rate(const fs::path& work, std::uint16_t port, const std::string& key,
                 const std::string& body, int count) {
  // The body goes to a file once and is sent with data-binary, so curl reads it instead of taking
  // it on its command line. The shared options come first, then one url and output pair per
  // request, so a single curl process makes all `count` requests and its start-up time is part of
  // the figure.
  write(work / "body", body);
  std::ostringstream config;
  config << "silent\nshow-error\nfail\n"
         << "header = \"Host: 127.0.0.1\"\n"
         << "header = \"Authorization: Bearer " << key << "\"\n"
         << "header = \"Content-Type: application/json\"\n"
         << "header = \"Content-Length: " << body.size() << "\"\n"
         << "header = \"Connection: close\"\n"
         << "header = \"User-Agent:\"\nheader = \"Accept:\"\nheader = \"Expect:\"\n"
         << "data-binary = \"@" << (work / "body").string() << "\"\n";
  for (int i = 0; i < count; ++i) {
    config << "url = \"http://127.0.0.1:" << port << "/v1/chat/completions\"\n"
           << "output = \"/dev/null\"\n";
  }
  write(work / "curl.conf", config.str());
  auto t0 = Clock::now();
  // With "fail" in the config an HTTP error status also makes curl exit non-zero, which ends the
  // run.
  if (std::system(("curl -K " + bench::shell_quoted((work / "curl.conf").string())).c_str()) != 0) {
    die("curl failed");
  }
  return count / since(t0);
}

// A model file is put in the data folder before any chat; the health-delay table is measured first
// and the throughput table second.
void run(fw::App& app, fw::testing::HeadlessHost& host, const Options& o, const fs::path& work) {
  Caller caller(app, host);
  fw::AppRef ref = app.ref();
  auto folder = ai::own_ai_folder(ref);
  if (!folder) die("no data folder");
  fs::create_directories(*folder);
  write(*folder / "model.gguf", "GGUF");

  std::printf("First chat after start-up, server healthy after N ms (health poll every 400 ms)\n");
  std::printf("%10s %14s %14s\n", "N ms", "answer ms", "minus N ms");
  for (long n : o.healthy) {
    Figures f;
    for (int r = 0; r < o.runs; ++r) {
      // Stopping the engine makes the next chat start a fresh server process from the script just
      // rewritten with delay `n`, so the time includes start-up and waiting for health.
      ref.state<ai::EngineState>().stop();
      write_engine(*folder, o.standin, n);
      auto t0 = Clock::now();
      auto reply = caller.call("ordra_ai", fw::Buffer::copy_of(std::string_view("{}")));
      if (reply.kind != fw::CommandReply::Kind::Raw) die("first chat failed: " + reply.text);
      f.values.push_back(since(t0) * 1000);
    }
    // The second column subtracts the server's own delay, leaving what start-up and polling add: a
    // best of 1350 ms at N = 1000 prints 350.
    double best = f.min(), median = f.median();
    std::printf("%10ld %8.0f (%.0f) %8.0f (%.0f)   best (median)\n", n, best, median,
                best - static_cast<double>(n), median - static_cast<double>(n));
  }

  // The engine is restarted with no delay and woken by one chat, so `with_engine` below finds a
  // running server whose port and key the client and curl then use.
  write_engine(*folder, o.standin, 0);
  ref.state<ai::EngineState>().stop();
  caller.call("ordra_ai", fw::Buffer::copy_of(std::string_view("{}")));
  std::uint16_t port;
  std::string key;
  ref.state<ai::EngineState>().with_engine([&](std::optional<ai::EngineProcess>& engine) {
    port = engine->port;
    key = engine->api_key;
  });
  std::printf("\nChat round trips per second, echo answers (best (median) of %d runs)\n", o.runs);
  std::printf("%8s %8s %18s %18s %18s %8s\n", "body", "count", "ordra_ai", "client alone", "curl",
              "ratio");
  // Two cases: 1024 bytes with --small round trips and 1 << 20 = 1048576 bytes with --large.
  for (auto [size, count] : {std::pair<std::size_t, int>{1024, o.small}, {1 << 20, o.large}}) {
    std::string body = body_of(size);
    Figures ours, client, theirs;
    for (int r = 0; r < o.runs; ++r) {
      // Within each run the three measurements take turns against the same server process.
      ours.values.push_back(program_rate(caller, body, count));
      client.values.push_back(client_rate(port, key, body, count));
      theirs.values.push_back(curl_rate(work, port, key, body, count));
    }
    // These are rates, so the best is the largest value, unlike the millisecond table where it is
    // the smallest. The ratio compares best rates: 900 against curl's 1000 per second prints 90%.
    std::printf("%8s %8d %10.0f (%5.0f) %10.0f (%5.0f) %10.0f (%5.0f) %7.0f%%\n",
                size == 1024 ? "1 KiB" : "1 MiB", count, ours.max(), ours.median(), client.max(),
                client.median(), theirs.max(), theirs.median(), 100 * ours.max() / theirs.max());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    die("usage: ai-chat-bench STANDIN [--small N] [--large N] [--runs N] [--healthy MS,...]");
  Options o;
  // Made absolute because the path is written into the generated script and must not depend on the
  // working directory.
  o.standin = fs::absolute(argv[1]);
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--small") {
      o.small = std::stoi(next());
    } else if (a == "--large") {
      o.large = std::stoi(next());
    } else if (a == "--runs") {
      // Clamped so a zero or negative value still leaves one run, which keeps every Figures
      // non-empty.
      o.runs = std::max(1, std::stoi(next()));
    } else if (a == "--healthy") {
      // The list is comma-separated and replaces the defaults: "0,500" gives {0, 500}.
      o.healthy.clear();
      std::stringstream list(next());
      for (std::string item; std::getline(list, item, ',');) o.healthy.push_back(std::stol(item));
    } else {
      die("unknown option " + a);
    }
  }
  // TMPDIR is used only when it is set and non-empty; otherwise /tmp.
  const char* tmp = std::getenv("TMPDIR");
  auto made = bench::make_private_user(tmp && *tmp ? tmp : "/tmp", "ordra-ai-bench");
  if (!made) die("cannot make a temporary folder");
  const fs::path root = *made;

  // The callback is built before `host` exists, so it reaches the host through this pointer, which
  // is filled in right after construction and before run_program.
  fw::testing::HeadlessHost* host_ptr = nullptr;
  fw::testing::HeadlessHost host([&](fw::App& app) { run(app, *host_ptr, o, root); });
  host_ptr = &host;
  int rc = ordra::run_program(host, ordra::compiled_options(), {argv[0]}, root.string());
  // The temporary tree is removed after the program returns, whatever its exit code.
  fs::remove_all(root);
  return rc;
}
