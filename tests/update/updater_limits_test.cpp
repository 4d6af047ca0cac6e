// The updater's bounds on its two outside exchanges, against the loopback stand-in with short
// limits handed in: the check's deadline, answer size and redirects; the download's whole
// deadline, minimum speed and size cap; and the page's task that such a download ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/testing/headless_host.h"
#include "headless_client.h"
#include "http_stand_in.h"
#include "signer.h"
#include "update/command.h"
#include "update/errors.h"
#include "update/state.h"
#include "update/updater.h"

namespace ordra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far beyond every limit the tests hand in; a run still going then is a hang.
constexpr auto kHang = 30s;
constexpr std::size_t kPackageSize = 1000;

class UpdaterLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "files");
    write_file(dir / "files" / "package", std::string(kPackageSize, 'p'));
    // The package would be written here; a failed download must leave nothing.
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir = old;
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    server.emplace(0, dir / "files");
  }
  void TearDown() override {
    server.reset();
    if (saved_runtime_dir) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  update::Updater updater(const fw::UpdaterLimits& limits) const {
    update::Updater u;
    u.endpoints = {server->url("/endpoint")};
    u.install_mode = "passive";
    u.current = fw::SemVer{1, 0, 0, "", ""};
    u.limits = limits;
    return u;
  }
  std::string offer_json() const {
    return R"({"version":"1.0.1","platforms":{"linux-)" + std::string(update::platform_arch()) +
           R"(":{"url":")" + server->url("/package") + R"(","signature":"c2ln"}}})";
  }
  // A package that arrives at 2 bytes a second: without a deadline it takes minutes.
  static Rule trickle() {
    Rule r;
    r.path = "/package";
    r.rate = 2;
    r.piece = 1;
    return r;
  }
  // Runs `work` on a thread of its own; a run past kHang fails the test, and the stand-in is
  // stopped so that the run ends all the same.
  template <typename T>
  T bounded(std::function<T()> work) {
    auto run = std::async(std::launch::async, std::move(work));
    if (run.wait_for(kHang) != std::future_status::ready) {
      ADD_FAILURE() << "still running after " << kHang.count() << " s";
      server.reset();
    }
    return run.get();
  }
  bool nothing_written() const {
    std::error_code ec;
    return !fs::exists(dir / "run", ec) || fs::is_empty(dir / "run", ec);
  }

  TempDir dir;
  std::optional<std::string> saved_runtime_dir;
  std::optional<HttpStandIn> server;
};

TEST_F(UpdaterLimitsTest, TheCheckIsBoundedInTimeSizeAndRedirects) {
  struct Case {
    const char* name;
    std::function<std::vector<Rule>()> rules;
    std::optional<std::string> error_start;  // none: the check succeeds with no update
    std::size_t requests;
  };
  Rule silent;
  silent.path = "/endpoint";
  silent.stall_seconds = 20;
  Rule endless;
  endless.path = "/endpoint";
  endless.serve = "package";
  endless.endless = true;
  const std::vector<Case> cases = {
      {"silent past the check deadline", [&] { return std::vector<Rule>{silent}; },
       "Operation timed out after", 1},
      {"an answer past 1 MiB", [&] { return std::vector<Rule>{endless}; },
       std::string(update::errors::kBadAnswer.text), 1},
      {"ten redirects, then the answer",
       [&] {
         std::vector<Rule> hops;
         for (int i = 0; i < 10; ++i) {
           Rule hop;
           hop.path = i == 0 ? "/endpoint" : "/hop" + std::to_string(i);
           hop.redirect = server->url("/hop" + std::to_string(i + 1));
           hops.push_back(hop);
         }
         Rule last;
         last.path = "/hop10";
         last.status = 204;
         hops.push_back(last);
         return hops;
       },
       std::nullopt, 11},
      {"a redirect loop",
       [&] {
         Rule loop;
         loop.path = "/endpoint";
         loop.redirect = server->url("/endpoint");
         return std::vector<Rule>{loop};
       },
       "Maximum (10) redirects followed", 11},
  };
  fw::UpdaterLimits limits;
  limits.check = 1s;
  for (const auto& c : cases) {
    server.emplace(0, dir / "files");
    server->rules(c.rules());
    auto u = updater(limits);
    auto checked = bounded<sys::Result<std::optional<update::Offer>>>(
        [&] { return update::check_for_update(u); });
    if (c.error_start) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().text().rfind(*c.error_start, 0), 0u)
          << c.name << ": " << checked.error().text();
    } else {
      ASSERT_TRUE(checked) << c.name << ": " << checked.error().text();
      EXPECT_FALSE(checked->has_value()) << c.name;
    }
    if (server) {
      EXPECT_EQ(server->paths().size(), c.requests) << c.name;
    }
  }
}

TEST_F(UpdaterLimitsTest, TheDownloadEndsByItsBoundsWithTheClientsText) {
  struct Case {
    const char* name;
    std::function<void(fw::UpdaterLimits&)> limit;
    Rule rule;
    std::string error_start;
  };
  Rule fast;
  fast.path = "/package";
  const std::vector<Case> cases = {
      {"a trickle past the whole deadline", [](fw::UpdaterLimits& l) { l.download = 1s; },
       trickle(), "Operation timed out after"},
      {"a trickle under the minimum speed", [](fw::UpdaterLimits& l) { l.slow_window = 1s; },
       trickle(), "Operation too slow"},
      {"a package over the size cap",
       [](fw::UpdaterLimits& l) { l.max_package = kPackageSize - 1; }, fast,
       update::errors::kTooLarge.text},
  };
  for (const auto& c : cases) {
    server.emplace(0, dir / "files");
    server->rules({c.rule});
    fw::UpdaterLimits limits;
    c.limit(limits);
    auto u = updater(limits);
    const update::Offer offer{"1.0.1", "", server->url("/package"), "c2ln"};
    std::uint64_t received = 0;
    int finished = 0;
    sys::Error failure = bounded<sys::Error>([&] {
      return update::download_and_install(
          u, offer, [&](std::uint64_t n, std::optional<std::uint64_t>) { received += n; },
          [&] { ++finished; });
    });
    EXPECT_EQ(failure.text().rfind(c.error_start, 0), 0u) << c.name << ": " << failure.text();
    EXPECT_LT(received, kPackageSize) << c.name;
    EXPECT_EQ(finished, 0) << c.name;
    EXPECT_TRUE(nothing_written()) << c.name;
  }
}

// The page's install on the headless host: the trickle ends by the deadline, the record reads
// "error" with the client's text, and the busy flag lets the next check in.
TEST_F(UpdaterLimitsTest, ATricklingPackageEndsThePagesTaskAndFreesTheBusyFlag) {
  KeyPair key = make_key(dir.path(), "update");
  server->rules({trickle()});
  server->set("/endpoint", Reply{200, "OK", offer_json(), Reply::Length::Exact, false});
  fw::AppContext context;
  context.identifier = "test.ordra.update";
  context.version = fw::SemVer{1, 0, 0, "", ""};
  context.updater.endpoints = {server->url("/endpoint")};
  context.updater.pubkey = key.setting;
  context.updater.install_mode = "passive";
  context.updater.limits.download = 1s;
  fw::testing::HeadlessHost host;
  auto app =
      fw::Builder().manage(std::make_shared<update::UpdateState>()).build(std::move(context), host);
  const fw::AppRef ref = app->ref();
  update::UpdateState& upd = ref.state<update::UpdateState>();
  auto no_window = [](const fw::AppRef&) -> std::optional<std::string> { return std::nullopt; };
  auto endpoint_asked = [&] {
    std::size_t n = 0;
    for (const auto& p : server->paths()) n += p == "/endpoint";
    return n;
  };
  // Asks with `action` until `done` holds or kHang has passed.
  auto until = [&](const char* action, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (!done() && std::chrono::steady_clock::now() < end) {
      (void)update::ordra_update(ref, action, no_window);
      std::this_thread::sleep_for(20ms);
    }
    return done();
  };

  (void)update::ordra_update(ref, "install", no_window);
  if (!until("status", [&] { return upd.status().state == "error"; })) {
    ADD_FAILURE() << "the download never ended; the record reads " << upd.status().state;
    // Dropping the connection ends the task, so the application can go.
    server.reset();
    ref.drain();
    return;
  }
  update::UpdateStatus failed = upd.status();
  EXPECT_EQ(failed.error.rfind("Operation timed out after", 0), 0u) << failed.error;
  EXPECT_LT(failed.done, kPackageSize);
  EXPECT_TRUE(until("check", [&] { return endpoint_asked() == 2; }))
      << "the busy flag was never freed";
  ref.drain();
  EXPECT_EQ(upd.status().state, "ready");
  EXPECT_TRUE(nothing_written());
}

}  // namespace
}  // namespace ordra::testing
