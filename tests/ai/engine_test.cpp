// Starting the inference server: command line, key, environment, standard streams, the health
// wait and its failures.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "ai/engine.h"
#include "ai/engine_http.h"
#include "ai/folder.h"
#include "ai_folders.h"
#include "headless_client.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::make_ai_folder;
using ordra::testing::StandinOptions;
using ordra::testing::TempDir;

nlohmann::json info(const ai::EngineProcess& e) {
  auto r = ai::engine_request(e.port, e.api_key, "POST", "/v1/chat/completions",
                              R"({"standin":"info"})", std::chrono::seconds(30));
  if (!r) return {{"error", r.error().text()}};
  return nlohmann::json::parse(r->view());
}

std::vector<std::string> server_args(const nlohmann::json& seen) {
  // The stand-in's own options come first; the server's arguments begin at "-m".
  std::vector<std::string> argv = seen["argv"];
  auto m = std::find(argv.begin(), argv.end(), "-m");
  return {m, argv.end()};
}

struct CommandLineCase {
  const char* name;
  bool engine_folder;
  bool vision;
  const char* gpu_layers;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, IsExactlyTheServersContract) {
  const auto& c = GetParam();
  TempDir dir;
  fs::path folder = dir / "ai";
  make_ai_folder(folder, {}, c.engine_folder, c.vision);
  fs::path program = ai::engine_program_path(folder);
  fs::path program_folder = c.engine_folder ? folder / "e-0a1b2c" : folder;
  ASSERT_EQ(program, program_folder / "llama-server");

  ::setenv("LD_LIBRARY_PATH", "/opt/inherited/lib", 1);
  auto started = ai::start_engine(folder, program, c.gpu_layers);
  ::unsetenv("LD_LIBRARY_PATH");
  ASSERT_TRUE(started) << started.error().text();
  auto& e = *started;
  auto seen = info(e);
  e.child.kill_and_wait();

  std::vector<std::string> expected{"-m",         (folder / "model.gguf").string(),
                                    "--host",     "127.0.0.1",
                                    "--port",     std::to_string(e.port),
                                    "--api-key",  e.api_key,
                                    "-c",         "8192",
                                    "--parallel", "1",
                                    "-ngl",       c.gpu_layers};
  if (c.vision) {
    expected.push_back("--mmproj");
    expected.push_back((folder / "mmproj.gguf").string());
  }
  EXPECT_EQ(server_args(seen), expected);
  EXPECT_EQ(ai::engine_arguments(folder, e.port, e.api_key, c.gpu_layers), expected);
  EXPECT_EQ(seen["pid"], e.child.pid());
  EXPECT_EQ(seen["cwd"], program_folder.string());
  EXPECT_EQ(seen["ld_library_path"], program_folder.string() + ":/opt/inherited/lib");
  EXPECT_EQ(e.program, program);
  // Hidden: its own session, the null device for all three streams, nothing else inherited.
  EXPECT_EQ(seen["session_leader"], true);
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(seen["fds"][fd], "/dev/null") << fd;
  for (auto& [fd, target] : seen["fds"].items()) {
    EXPECT_EQ(target.get<std::string>().rfind("pipe:", 0), std::string::npos) << fd;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, CommandLine,
                         ::testing::Values(CommandLineCase{"Flat", false, false, "999"},
                                           CommandLineCase{"EngineFolder", true, false, "0"},
                                           CommandLineCase{"Vision", false, true, "999"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Engine, KeyIsFreshLowerCaseHexEveryTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 64; ++i) {
    auto key = ai::make_api_key();
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 64u);
}

TEST(Engine, WaitsWhileTheServerLoads) {
  TempDir dir;
  StandinOptions o;
  o.log = dir / "starts.log";
  o.listen_after_ms = 300;    // connections refused first
  o.healthy_after_ms = 1200;  // then "/health" answers 503
  make_ai_folder(dir / "ai", o);
  auto started = ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "999");
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_TRUE(started->child.running());
  EXPECT_EQ(info(*started)["pid"], started->child.pid());
  EXPECT_EQ(ordra::testing::logged_starts(o.log).size(), 1u);
  started->child.kill_and_wait();
  EXPECT_FALSE(ordra::testing::process_exists(started->child.pid()));
}

TEST(Engine, ServerThatNeverBecomesHealthyIsKilled) {
  TempDir dir;
  StandinOptions o;
  o.log = dir / "starts.log";
  o.healthy_after_ms = 1000000000;
  make_ai_folder(dir / "ai", o);
  ai::HealthWait wait;
  wait.limit = std::chrono::milliseconds(900);
  auto started = ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "999", wait);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "the local AI could not start");
  auto starts = ordra::testing::logged_starts(o.log);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(ordra::testing::wait_until_gone(starts[0]["pid"].get<pid_t>()));
}

TEST(Engine, ServerThatExitsDuringTheWaitFails) {
  TempDir dir;
  StandinOptions o;
  o.log = dir / "starts.log";
  o.gpu_fails = true;
  make_ai_folder(dir / "ai", o);
  auto started = ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "999");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "the local AI could not start");
  auto starts = ordra::testing::logged_starts(o.log);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(ordra::testing::wait_until_gone(starts[0]["pid"].get<pid_t>()));
  // The same server on the processor starts.
  auto second = ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "0");
  ASSERT_TRUE(second) << second.error().text();
  second->child.kill_and_wait();
}

TEST(Engine, SpawnFailuresGiveTheSystemText) {
  TempDir dir;
  make_ai_folder(dir / "ai", {});
  auto missing = ai::start_engine(dir / "ai", dir / "ai" / "nothing-here", "999");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  fs::permissions(dir / "ai" / "llama-server", fs::perms::owner_read | fs::perms::owner_write);
  auto not_executable = ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "999");
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().text(), "Permission denied (os error 13)");
}

// Runs `start` on its own thread and answers its result; a start still running after a
// generous bound is a failure, and `unstick` (ending the server) lets it end.
template <typename Start>
sys::Result<ai::EngineProcess> ends_in_time(Start start, const std::function<void()>& unstick) {
  auto running = std::async(std::launch::async, start);
  bool ended = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) unstick();
  auto r = running.get();
  EXPECT_TRUE(ended) << "the start outlived its limits";
  return r;
}

void kill_logged(const fs::path& log) {
  for (const auto& s : ordra::testing::logged_starts(log)) ::kill(s["pid"].get<pid_t>(), SIGKILL);
}

TEST(Engine, TricklingHealthEndsEachRequestAndTheWholeWaitInTime) {
  TempDir dir;
  StandinOptions o;
  o.log = dir / "starts.log";
  o.health_trickles = true;
  make_ai_folder(dir / "ai", o);
  ai::HealthWait wait;
  wait.limit = std::chrono::milliseconds(1500);
  wait.period = std::chrono::milliseconds(100);
  wait.request = std::chrono::milliseconds(300);
  auto started = ends_in_time(
      [&] { return ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "999", wait); },
      [&] { kill_logged(o.log); });
  if (started) started->child.kill_and_wait();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "the local AI could not start");
  // Each "/health" exchange ended by its own limit, so the wait asked again.
  EXPECT_GE(ordra::testing::logged_starts(o.log.string() + ".health").size(), 2u);
  auto starts = ordra::testing::logged_starts(o.log);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(ordra::testing::process_exists(starts[0]["pid"].get<pid_t>()));
}

TEST(Engine, AStopCallsOffAStartUnderWay) {
  struct Case {
    const char* name;
    bool health_trickles;  // the stop comes during a "/health" exchange, else between them
  } cases[] = {{"trickling health", true}, {"unhealthy server", false}};
  for (const auto& c : cases) {
    TempDir dir;
    StandinOptions o;
    o.log = dir / "starts.log";
    o.health_trickles = c.health_trickles;
    o.healthy_after_ms = 1000000000;
    make_ai_folder(dir / "ai", o);
    std::atomic<bool> stop{false};
    // Calls the start off once it is inside a "/health" exchange, or waiting between them.
    std::thread stopper([&] {
      fs::path seen = c.health_trickles ? fs::path(o.log.string() + ".health") : o.log;
      for (int i = 0; i < 6000 && ordra::testing::logged_starts(seen).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!c.health_trickles) std::this_thread::sleep_for(std::chrono::milliseconds(600));
      stop = true;
    });
    auto started = ends_in_time(
        [&] {
          // The real limits: only the stop can end this start in time.
          return ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "999", {},
                                  [&] { return stop.load(); });
        },
        [&] { kill_logged(o.log); });
    stopper.join();
    if (started) started->child.kill_and_wait();
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().text(), "the local AI could not start") << c.name;
    auto starts = ordra::testing::logged_starts(o.log);
    ASSERT_EQ(starts.size(), 1u) << c.name;
    EXPECT_FALSE(ordra::testing::process_exists(starts[0]["pid"].get<pid_t>())) << c.name;
  }
}

TEST(Engine, AStartCalledOffBeforeItBeginsStartsNothing) {
  TempDir dir;
  StandinOptions o;
  o.log = dir / "starts.log";
  make_ai_folder(dir / "ai", o);
  auto started =
      ai::start_engine(dir / "ai", dir / "ai" / "llama-server", "999", {}, [] { return true; });
  if (started) started->child.kill_and_wait();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "the local AI could not start");
  EXPECT_TRUE(ordra::testing::logged_starts(o.log).empty());
}

}  // namespace
