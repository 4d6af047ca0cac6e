// Chats that arrive together, chats that stall, and an import or the exit while a server
// starts: one server, no waiting worker, nothing left running.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/folder.h"
#include "ai/state.h"
#include "ai_folders.h"
#include "headless_client.h"
#include "program_harness.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::logged_starts;
using ordra::testing::make_ai_folder;
using ordra::testing::PendingReply;
using ordra::testing::Program;
using ordra::testing::StandinOptions;
using ordra::testing::TempDir;

fw::Buffer body(const std::string& mode) {
  return fw::Buffer::copy_of(std::string_view(R"({"standin":")" + mode + R"("})"));
}

nlohmann::json info_of(const fw::CommandReply& r) {
  if (r.kind != fw::CommandReply::Kind::Raw) {
    ADD_FAILURE() << "error: " << r.text;
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(r.raw.view());
}

// Waits until the stand-in has logged `count` starts.
// Waits (bounded) until `log` holds `count` lines: starts, or stalled exchanges.
void await_starts(const fs::path& log, std::size_t count) {
  for (int i = 0; i < 12000 && logged_starts(log).size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(logged_starts(log).size(), count);
}

class ChatConcurrency : public ::testing::Test {
 protected:
  fs::path own(Program& p) { return *ai::own_ai_folder(p.ref()); }
  TempDir dir_;
  fs::path data_ = dir_ / "share";
  StandinOptions options_{dir_ / "starts.log", 400, 0, false, "", false};
};

TEST_F(ChatConcurrency, ChatsArrivingTogetherStartOneServer) {
  pid_t pid = -1;
  ordra::testing::run_program_with(data_, [&](Program& p) {
    make_ai_folder(own(p), options_);
    std::vector<std::shared_ptr<PendingReply>> pending;
    for (int i = 0; i < 6; ++i) pending.push_back(p.send("ordra_ai", body("info")));
    std::vector<nlohmann::json> seen;
    for (auto& r : pending) seen.push_back(info_of(p.wait(r)));
    for (const auto& s : seen) EXPECT_EQ(s["pid"], seen[0]["pid"]);
    EXPECT_EQ(logged_starts(options_.log).size(), 1u);
    pid = seen[0]["pid"];
  });
  // The exit path ended it and reaped it.
  EXPECT_FALSE(ordra::testing::process_exists(pid));
}

TEST_F(ChatConcurrency, StalledChatsHoldNeitherTheLockNorTheWorkers) {
  ordra::testing::run_program_with(data_, [&](Program& p) {
    make_ai_folder(own(p), options_);
    auto first = info_of(p.call("ordra_ai", body("info")));
    // More stalled chats than the runtime has workers: each waits on the blocking pool only.
    const unsigned stalled_count = std::thread::hardware_concurrency() + 4;
    std::vector<std::shared_ptr<PendingReply>> stalled;
    for (unsigned i = 0; i < stalled_count; ++i)
      stalled.push_back(p.send("ordra_ai", body("stall")));
    auto other = info_of(p.call("ordra_ai", body("info")));
    EXPECT_EQ(other["pid"], first["pid"]);
    EXPECT_EQ(p.call("ordra_ai_ready", fw::Json::object()).text,
              R"({"ready":true,"vision":false})");
    for (auto& s : stalled) EXPECT_FALSE(s->ready());
    // Every stalled exchange must have reached the server before it is stopped; a late one
    // would start a fresh server and stall there.
    await_starts(fs::path(options_.log.string() + ".stalls"), stalled_count);
    // Stopping the server ends the stalled exchanges.
    p.ref().state<ai::EngineState>().stop();
    EXPECT_FALSE(ordra::testing::process_exists(first["pid"]));
    for (auto& s : stalled) {
      auto r = p.wait(s);
      EXPECT_EQ(r.kind, fw::CommandReply::Kind::Error);
      EXPECT_EQ(r.text, "no answer");
    }
  });
}

TEST_F(ChatConcurrency, ImportWaitsForAStartUnderWayThenStopsIt) {
  ordra::testing::run_program_with(data_, [&](Program& p) {
    options_.healthy_after_ms = 1500;
    make_ai_folder(own(p), options_);
    fs::path source = dir_ / "source";
    make_ai_folder(source, {});
    auto chat = p.send("ordra_ai", body("info"));
    await_starts(options_.log, 1);
    pid_t starting = logged_starts(options_.log)[0]["pid"];
    p.queue_dialog_answers({source.string()});
    auto added = p.call("ordra_ai_add", fw::Json::object());
    EXPECT_EQ(added.text, R"({"ready":true,"vision":false})");
    // Had the import not ended the start under way, that server would still run.
    EXPECT_FALSE(ordra::testing::process_exists(starting));
    // The chat raced the import's stop: either outcome is right, but it must be answered.
    p.wait(chat);
  });
}

TEST_F(ChatConcurrency, ExitWhileAServerStartsLeavesNothingBehind) {
  ordra::testing::run_program_with(data_, [&](Program& p) {
    options_.healthy_after_ms = 800;
    make_ai_folder(own(p), options_);
    p.send("ordra_ai", body("info"));
    await_starts(options_.log, 1);
  });
  // The exit path ended the start under way, and its server with it.
  auto starts = logged_starts(options_.log);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(ordra::testing::process_exists(starts[0]["pid"].get<pid_t>()));
}

TEST_F(ChatConcurrency, AStopCallsOffAStartUnderWayAndItsChatSaysSo) {
  ordra::testing::run_program_with(data_, [&](Program& p) {
    options_.healthy_after_ms = 1000000000;  // "/health" never answers 200
    make_ai_folder(own(p), options_);
    auto chat = p.send("ordra_ai", body("info"));
    await_starts(options_.log, 1);
    pid_t starting = logged_starts(options_.log)[0]["pid"];
    // Returns once the start has given up, not after its 180-second health wait.
    p.ref().state<ai::EngineState>().stop();
    EXPECT_FALSE(ordra::testing::process_exists(starting));
    auto r = p.wait(chat);
    EXPECT_EQ(r.kind, fw::CommandReply::Kind::Error);
    EXPECT_EQ(r.text, "the local AI could not start");
    // A called-off start is not tried again on the processor.
    EXPECT_EQ(logged_starts(options_.log).size(), 1u);
  });
}

TEST_F(ChatConcurrency, ExitDuringATricklingHealthRequestEndsThatStart) {
  fs::path health_log = options_.log.string() + ".health";
  ordra::testing::run_program_with(data_, [&](Program& p) {
    options_.health_trickles = true;
    make_ai_folder(own(p), options_);
    p.send("ordra_ai", body("info"));
    // The start is inside a "/health" exchange that would never end by itself.
    await_starts(health_log, 1);
  });
  auto starts = logged_starts(options_.log);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(ordra::testing::process_exists(starts[0]["pid"].get<pid_t>()));
}

}  // namespace
