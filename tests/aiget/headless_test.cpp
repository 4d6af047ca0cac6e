// The pack command end to end: the real start-up, permission check and dispatcher on the
// headless host in the test process, handed the loopback pack, across a restart of the program.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "aiget/manifest.h"
#include "aiget/settings.h"
#include "in_process_program.h"
#include "loopback_settings.h"
#include "pack_server.h"

namespace {

namespace fs = std::filesystem;
using aiget::testing::pack_files;
using aiget::testing::PackServer;
using nlohmann::json;
using ordra::testing::InProcessProgram;
using ordra::testing::UserFolders;

json get(InProcessProgram& c, const std::string& action) {
  return c.call("ordra_ai_get", {{"action", action}})["json"];
}

// Asks for the state every 10 ms until done accepts it or one minute passes. It then returns the
// last state, so a stuck download fails the caller's checks rather than hanging the test.
json poll(InProcessProgram& c, const std::function<bool(const json&)>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    auto s = get(c, "");
    if (done(s) || std::chrono::steady_clock::now() > end) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ordra::Options pack_options(const UserFolders& user) {
  ordra::Options options = ordra::testing::options_for(user);
  options.pack = aiget::testing::loopback_pack_settings();
  return options;
}

std::uint64_t pack_total() {
  return aiget::manifest_total(
      *aiget::read_manifest(aiget::testing::loopback_pack_settings().manifest));
}

TEST(PackCommandDriver, PausedDownloadSurvivesARestart) {
  PackServer server;
  // The rate rule keeps the model download in flight long enough for the pause below to land
  // partway through it.
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"rate", 400000}}});
  UserFolders user;
  const fs::path own = user.data / ORDRA_TEST_BUNDLE_ID / "ai";
  const std::uint64_t t = pack_total();
  const std::uint64_t engine = fs::file_size(pack_files() / "engine.zip");
  {
    InProcessProgram c(pack_options(user));
    // Before any start the state is "none" with nothing done, while the total already comes from
    // the manifest.
    EXPECT_EQ(get(c, ""), json({{"state", "none"}, {"done", 0}, {"total", t}, {"error", ""}}));
    EXPECT_EQ(get(c, "start")["state"], "getting");
    // The engine comes first, so done above its size plus 100000 means the model has more than
    // 100000 bytes on disk.
    poll(c, [&](const json& s) { return s["done"].get<std::uint64_t>() > engine + 100000; });
    EXPECT_EQ(get(c, "pause")["state"], "paused");
    // Stopped: the counters come from the folder.
    auto s = poll(c, [&](const json& s) {
      // Once the pause has taken effect, done must match the model work file's size plus 14,
      // capped at the total. The check after the restart uses the same figure.
      return s["done"] == std::min<std::uint64_t>(fs::file_size(own / "model.gguf.part") + 14, t);
    });
    EXPECT_EQ(s["state"], "paused");
    EXPECT_EQ(c.finish(), 0);
  }
  // A "paused" file in the data folder is what carries the paused state over to the second
  // program.
  ASSERT_TRUE(fs::exists(own / "paused"));
  // The rules are cleared so that the resumed download runs at full speed.
  server.rules(json::array());
  InProcessProgram c(pack_options(user));
  auto after = get(c, "");
  EXPECT_EQ(after["state"], "paused");
  EXPECT_EQ(after["done"], fs::file_size(own / "model.gguf.part") + 14);
  EXPECT_EQ(get(c, "start")["state"], "getting");
  // The resumed run finishes as "ready" with done equal to the total and no error.
  EXPECT_EQ(poll(c, [](const json& s) { return s["state"] != "getting"; }),
            json({{"state", "ready"}, {"done", t}, {"total", t}, {"error", ""}}));
  auto ready = json::parse(c.call("ordra_ai_ready")["json"].dump());
  EXPECT_EQ(ready, json({{"ready", true}, {"vision", true}}));
  // Calling the command with no arguments at all is refused with this exact text, because action
  // is a required key.
  EXPECT_EQ(c.call("ordra_ai_get")["error"],
            "invalid args `action` for command `ordra_ai_get`: command ordra_ai_get missing "
            "required key action");
}

}  // namespace
