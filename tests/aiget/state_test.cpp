// The pack command's status words and the flags it shares with the download thread, with the
// command called from the test's threads while the download runs on its own.
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "aiget/items.h"
#include "aiget/manifest.h"
#include "aiget/settings.h"
#include "headless_client.h"
#include "loopback_settings.h"
#include "pack_app.h"
#include "pack_server.h"

namespace {

namespace fs = std::filesystem;
using aiget::testing::pack_files;
using aiget::testing::PackApp;
using aiget::testing::PackServer;
using nlohmann::json;
using ordra::testing::read_file;
using ordra::testing::write_file;

std::uint64_t pack_total() {
  return aiget::manifest_total(
      *aiget::read_manifest(aiget::testing::loopback_pack_settings().manifest));
}

std::uint64_t size_of(const char* name) {
  return fs::file_size(pack_files() / name);
}

json status(const std::string& state, std::uint64_t done, std::uint64_t total,
            const std::string& error = "") {
  return {{"state", state}, {"done", done}, {"total", total}, {"error", error}};
}

std::uint64_t files_in(const fs::path& dir) {
  std::uint64_t sum = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) sum += e.file_size();
  }
  return sum;
}

bool is_ready(const json& s) {
  return s["state"] == "ready";
}

TEST(PackCommand, OffForOtherEditionsAndWithoutDataFolder) {
  PackServer server;
  PackApp other("ordraother");
  PackApp no_data("ordraquarry", false);
  for (const char* action : {"start", "pause", ""}) {
    EXPECT_EQ(other.call(action), status("off", 0, 0)) << action;
    EXPECT_EQ(no_data.call(action), status("off", 0, 0)) << action;
  }
  EXPECT_TRUE(fs::is_empty(other.data.path()));
  EXPECT_TRUE(server.requests().empty());
}

TEST(PackCommand, NoneThenGettingThenReady) {
  PackServer server;
  PackApp app;
  const std::uint64_t t = pack_total();
  for (const char* action : {"", "Start", "PAUSE", "stop"}) {
    EXPECT_EQ(app.call(action), status("none", 0, t)) << action;
  }
  auto first = app.call("start");
  EXPECT_EQ(first["state"], "getting");
  EXPECT_EQ(first["total"], t);
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
  // Once in place, every action answers "ready" and touches nothing.
  for (const char* action : {"start", "pause", ""}) {
    EXPECT_EQ(app.call(action), status("ready", t, t)) << action;
  }
  EXPECT_FALSE(fs::exists(app.folder() / "paused"));
  EXPECT_FALSE(app.running());
  EXPECT_EQ(read_file(app.folder() / "model.gguf"), read_file(pack_files() / "model.gguf"));
}

TEST(PackCommand, PauseDuringAFetchKeepsTheWorkFileAndStartResumes) {
  PackServer server;
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"rate", 400000}}});
  PackApp app;
  const std::uint64_t t = pack_total();
  const std::uint64_t engine = size_of("engine.zip");
  app.call("start");
  app.poll([&](const json& s) { return s["done"].get<std::uint64_t>() > engine + 200000; });
  auto paused = app.call("pause");
  EXPECT_EQ(paused["state"], "paused");
  EXPECT_TRUE(fs::exists(app.folder() / "paused"));
  auto stopped = app.settle();
  const std::uint64_t present = files_in(app.folder());
  EXPECT_EQ(stopped, status("paused", std::min(present, t), t));
  EXPECT_GT(fs::file_size(app.folder() / "model.gguf.part"), 0u);
  EXPECT_FALSE(fs::exists(app.folder() / "model.gguf"));
  const std::uint64_t kept = fs::file_size(app.folder() / "model.gguf.part");

  server.rules(json::array());
  auto resumed = app.call("start");
  EXPECT_EQ(resumed["state"], "getting");
  EXPECT_FALSE(fs::exists(app.folder() / "paused"));
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  auto gets = server.requests("GET", "/pub/model.gguf");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1]["range"], "bytes=" + std::to_string(kept) + "-");
  app.settle();
}

TEST(PackCommand, PauseDuringAWaitEndsTheRunWithoutAnError) {
  PackServer server;
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"status", 500}},
                {{"path", "/mirror/1/model.gguf"}, {"method", "GET"}, {"status", 500}}});
  PackApp app;
  app.call("start");
  while (server.requests("GET", "/pub/model.gguf").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  app.call("pause");
  auto s = app.settle();
  EXPECT_EQ(s["state"], "paused");
  EXPECT_EQ(s["error"], "");
  // The run ended in its first wait: no attempt after the pause.
  EXPECT_LT(server.requests("GET", "/pub/model.gguf").size() +
                server.requests("GET", "/mirror/1/model.gguf").size(),
            5u);
  server.rules(json::array());
  app.call("start");
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
}

TEST(PackCommand, ErrorIsShownUntilTheNextStart) {
  PackServer server;
  server.rules({{{"path", "/pub/mmproj.gguf"}, {"status", 404}},
                {{"path", "/mirror/1/mmproj.gguf"}, {"status", 404}}});
  PackApp app;
  const std::uint64_t t = pack_total();
  app.call("start");
  auto failed = app.settle();
  EXPECT_EQ(failed, status("error", 0, t, "not found (404)"));
  EXPECT_EQ(app.call("pause"), status("error", 0, t, "not found (404)"));
  EXPECT_TRUE(fs::exists(app.folder() / "paused"));
  server.rules(json::array());
  auto again = app.call("start");
  EXPECT_EQ(again["state"], "getting");
  EXPECT_EQ(again["error"], "");
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
}

TEST(PackCommand, SecondStartWhileRunningStartsNoSecondThread) {
  PackServer server;
  server.rules({{{"method", "GET"}, {"rate", 2000000}}});
  PackApp app;
  EXPECT_EQ(app.call("start")["state"], "getting");
  EXPECT_EQ(app.call("start")["state"], "getting");
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
  // One run: each item probed and fetched once.
  for (const char* p : {"/pub/engine.zip", "/pub/model.gguf", "/pub/mmproj.gguf"}) {
    EXPECT_EQ(server.requests("HEAD", p).size(), 1u) << p;
    EXPECT_EQ(server.requests("GET", p).size(), 1u) << p;
  }
}

TEST(PackCommand, SiblingFolderReadyButIncompleteIsTheTarget) {
  PackServer server;
  PackApp app;
  const fs::path folio = app.folder("ordrafolio");
  fs::create_directories(folio);
  write_file(folio / "llama-server", "#!/bin/sh\n");
  write_file(folio / "model.gguf", read_file(pack_files() / "model.gguf"));
  // The marker belongs to this edition's own folder.
  EXPECT_EQ(app.call("pause")["state"], "paused");
  EXPECT_TRUE(fs::exists(app.folder() / "paused"));
  EXPECT_FALSE(fs::exists(folio / "paused"));
  app.call("start");
  EXPECT_FALSE(fs::exists(app.folder() / "paused"));
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
  EXPECT_EQ(read_file(folio / "mmproj.gguf"), read_file(pack_files() / "mmproj.gguf"));
  EXPECT_TRUE(fs::exists(folio / read_file(folio / "engine.ok") / "llama-server"));
  EXPECT_TRUE(server.requests("GET", "/pub/model.gguf").empty());
  EXPECT_TRUE(fs::is_empty(app.folder()));
}

// A pause that comes while a start is on its way to the gate: the test pauses, and while the
// pause holds the gate a start begins. The start must not have removed the marker before it
// held the gate, or the marker outlives the pause and stays behind the download that the start
// then runs.
TEST(PackCommand, PauseJustBeforeAStartTakesTheGateLeavesNoMarker) {
  PackServer server;
  PackApp app;
  aiget::PackDownload& download = app.app->ref().state<aiget::PackDownload>();
  const fs::path marker = app.folder() / "paused";
  EXPECT_EQ(app.call("pause")["state"], "paused");
  std::thread starter;
  download.pause([&] {
    starter = std::thread([&app] { app.call("start"); });
    // A start that removes the marker without the gate does so at once.
    for (int i = 0; i < 60 && fs::exists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    write_file(marker, "");
  });
  starter.join();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
  EXPECT_FALSE(fs::exists(marker));
}

// Starts and pauses from several threads at once: at most one download runs, no request is
// lost, and a final "start" always brings the pack in.
TEST(PackCommand, ConcurrentStartsAndPausesKeepOneConsistentDownload) {
  PackServer server;
  server.rules({{{"method", "GET"}, {"rate", 4000000}}});
  PackApp app;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&app, k] {
      std::mt19937 rng(static_cast<unsigned>(k));
      for (int i = 0; i < 60; ++i) {
        static const char* kActions[] = {"start", "pause", "", "start"};
        auto s = app.call(kActions[rng() % 4]);
        EXPECT_NE(s["state"], "off");
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 8));
      }
    });
  }
  for (auto& t : threads) t.join();
  app.call("start");
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
  EXPECT_EQ(read_file(app.folder() / "mmproj.gguf"), read_file(pack_files() / "mmproj.gguf"));
  EXPECT_FALSE(fs::exists(app.folder() / "paused"));
}

TEST(PackCommand, ImportWorkFilesAreNotCountedAndStartRemovesThem) {
  PackServer server;
  PackApp app;
  const std::uint64_t t = pack_total();
  fs::create_directories(app.folder());
  // A killed import's work file, and a file of another name that is the user's.
  write_file(app.folder() / ".model.gguf.copy-0123456789ab", std::string(300000, 'w'));
  write_file(app.folder() / "notes.copy-0123456789ab", "keep");
  EXPECT_EQ(app.call(""), status("none", 4, t));
  app.call("start");
  EXPECT_FALSE(fs::exists(app.folder() / ".model.gguf.copy-0123456789ab"));
  EXPECT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
  EXPECT_EQ(read_file(app.folder() / "notes.copy-0123456789ab"), "keep");
  EXPECT_EQ(read_file(app.folder() / "model.gguf"), read_file(pack_files() / "model.gguf"));
}

// On a slow link the progress moves and a pause takes hold within a few of the link's small
// pieces, long before a full write buffer (or the request's time-out) has come: both the
// first progress seen and the work file kept at the pause are a small part of that.
TEST(PackCommand, SlowLinkShowsProgressAndPausesPromptly) {
  PackServer server;
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"rate", 20000}, {"piece", 500}}});
  PackApp app;
  const std::uint64_t engine = size_of("engine.zip");
  app.call("start");
  auto moving = app.poll([&](const json& s) { return s["done"].get<std::uint64_t>() > engine; });
  EXPECT_EQ(moving["state"], "getting");
  EXPECT_LT(moving["done"].get<std::uint64_t>() - engine, 16u * 1024);
  EXPECT_EQ(app.call("pause")["state"], "paused");
  EXPECT_EQ(app.settle()["state"], "paused");
  const std::uint64_t kept = fs::file_size(app.folder() / "model.gguf.part");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 16u * 1024);
  EXPECT_EQ(server.requests("GET", "/pub/model.gguf").size(), 1u);
}

// A marker too large to be an engine name is no engine: the folder is not ready, and a start
// fetches the engine again and writes a good marker.
TEST(PackCommand, OversizedEngineMarkerIsRepairedByStart) {
  PackServer server;
  PackApp app;
  app.call("start");
  ASSERT_TRUE(is_ready(app.poll(is_ready)));
  app.settle();
  const std::string name = read_file(app.folder() / "engine.ok");
  write_file(app.folder() / "engine.ok", name + std::string(1200 * 1024, '\n'));
  EXPECT_EQ(app.call("")["state"], "none");
  EXPECT_EQ(app.call("start")["state"], "getting");
  app.settle();
  EXPECT_TRUE(is_ready(app.call("")));
  EXPECT_EQ(fs::file_size(app.folder() / "engine.ok"), name.size());
  EXPECT_TRUE(read_file(app.folder() / "engine.ok") == name);
  EXPECT_EQ(server.requests("GET", "/pub/engine.zip").size(), 2u);
}

// A run stopped between installing an item and removing its work file leaves a whole copy
// behind; the next ready answer, or the next start, removes it. Files the program did not
// make stay, a link under a work file's name included.
TEST(PackCommand, WorkFilesOfFinishedItemsAreRemoved) {
  for (const std::string action : {"", "start"}) {
    SCOPED_TRACE(action);
    PackServer server;
    PackApp app;
    app.call("start");
    ASSERT_TRUE(is_ready(app.poll(is_ready)));
    app.settle();
    const fs::path ai = app.folder();
    write_file(ai / "engine.zip.part", read_file(pack_files() / "engine.zip"));
    write_file(ai / "notes.part", "mine");
    write_file(ai / "engine.zip.part.old", "mine");
    write_file(app.data.path() / "elsewhere", "mine");
    fs::create_symlink(app.data.path() / "elsewhere", ai / "mmproj.gguf.part");
    if (action == "start") fs::remove(ai / "model.gguf");
    app.call(action);
    EXPECT_TRUE(is_ready(app.poll(is_ready)));
    app.settle();
    EXPECT_FALSE(fs::exists(ai / "engine.zip.part"));
    EXPECT_FALSE(fs::exists(ai / "model.gguf.part"));
    EXPECT_EQ(read_file(ai / "notes.part"), "mine");
    EXPECT_EQ(read_file(ai / "engine.zip.part.old"), "mine");
    EXPECT_TRUE(fs::is_symlink(ai / "mmproj.gguf.part"));
    EXPECT_EQ(read_file(app.data.path() / "elsewhere"), "mine");
    EXPECT_EQ(server.requests("GET", "/pub/engine.zip").size(), 1u);
  }
}

}  // namespace
