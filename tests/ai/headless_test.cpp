// The chat command through the driver's requests to the program in the test process, as the
// page calls it: body checks, the
// server's start with its GPU retry, reuse and replacement, the server's answers, and exit.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "ai_folders.h"
#include "in_process_program.h"
#include "own_ai_folder.h"
#include "program_harness.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::InProcessProgram;
using ordra::testing::kBundleId;
using ordra::testing::logged_starts;
using ordra::testing::make_ai_folder;
using ordra::testing::options_for;
using ordra::testing::own_ai_folder;
using ordra::testing::ProgramClient;
using ordra::testing::StandinOptions;
using ordra::testing::UserFolders;

fs::path sibling_folder(const UserFolders& u, const std::string& edition) {
  return u.data / (kBundleId.substr(0, kBundleId.rfind('.')) + "." + edition) / "ai";
}

// The stand-in's view of one chat; fails the test when the chat fails.
nlohmann::json info(ProgramClient& client) {
  auto r = client.call_raw("ordra_ai", R"({"standin":"info"})");
  if (!r.contains("raw")) {
    ADD_FAILURE() << r.dump();
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(ordra::testing::unbase64(r["raw"]));
}

TEST(ChatHeadless, BodyChecks) {
  UserFolders user;
  StandinOptions o;
  o.log = user.root / "starts.log";
  make_ai_folder(own_ai_folder(user), o);
  InProcessProgram client(options_for(user));
  EXPECT_EQ(client.call("ordra_ai", {{"messages", nlohmann::json::array()}}),
            nlohmann::json({{"error", "raw body expected"}}));
  EXPECT_EQ(client.call_raw("ordra_ai", ""), nlohmann::json({{"error", "bad size"}}));
  // The checks come before any server is started.
  EXPECT_TRUE(logged_starts(o.log).empty());
}

// The 24 MiB bounds, without the driver's base64 lines.
TEST(Chat, SizeBoundsThroughTheDispatcher) {
  ordra::testing::TempDir dir;
  StandinOptions o;
  o.log = dir / "starts.log";
  ordra::testing::run_program_with(dir / "share", [&](ordra::testing::Program& p) {
    make_ai_folder(dir / "share" / kBundleId / "ai", o);
    std::string limit = R"({"standin":"info","pad":")";
    limit.resize(25165824 - 2, 'x');
    limit += "\"}";
    auto over = p.chat(limit + " ");
    EXPECT_EQ(over.kind, fw::CommandReply::Kind::Error);
    EXPECT_EQ(over.text, "bad size");
    EXPECT_TRUE(logged_starts(o.log).empty());
    auto at = p.chat(limit);
    ASSERT_EQ(at.kind, fw::CommandReply::Kind::Raw) << at.text;
    EXPECT_EQ(nlohmann::json::parse(at.raw.view())["body_size"], 25165824);
  });
}

TEST(ChatHeadless, NoReadyFolder) {
  UserFolders user;
  InProcessProgram client(options_for(user));
  EXPECT_EQ(client.call_raw("ordra_ai", "{}"), nlohmann::json({{"error", "no local AI"}}));
  // A folder without the program is not ready either.
  fs::create_directories(own_ai_folder(user));
  ordra::testing::write_file(own_ai_folder(user) / "model.gguf", "model");
  EXPECT_EQ(client.call_raw("ordra_ai", "{}"), nlohmann::json({{"error", "no local AI"}}));
}

TEST(ChatHeadless, FirstChatRetriesOnTheProcessorThenReusesTheServer) {
  UserFolders user;
  StandinOptions o;
  o.log = user.root / "starts.log";
  o.gpu_fails = true;
  o.healthy_after_ms = 500;
  make_ai_folder(own_ai_folder(user), o, true, true);
  InProcessProgram client(options_for(user));
  auto first = info(client);
  auto starts = logged_starts(o.log);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["ngl"], "999");
  EXPECT_EQ(starts[1]["ngl"], "0");
  EXPECT_FALSE(ordra::testing::process_exists(starts[0]["pid"].get<pid_t>()));
  EXPECT_EQ(first["pid"], starts[1]["pid"]);
  std::vector<std::string> argv = first["argv"];
  EXPECT_EQ(argv.back(), (own_ai_folder(user) / "mmproj.gguf").string());

  auto second = info(client);
  EXPECT_EQ(second["pid"], first["pid"]);
  EXPECT_EQ(second["argv"], first["argv"]);  // same port and key
  EXPECT_EQ(logged_starts(o.log).size(), 2u);

  EXPECT_EQ(client.request({{"exit", true}}), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(client.finish(), 0);
  // Neither running nor left as a zombie.
  EXPECT_FALSE(ordra::testing::process_exists(first["pid"].get<pid_t>()));
}

TEST(ChatHeadless, ReplacesTheServerWhenItsProgramChangesOrItDied) {
  UserFolders user;
  StandinOptions o;
  o.log = user.root / "starts.log";
  fs::path folio = sibling_folder(user, "ordrafolio");
  make_ai_folder(folio, o);
  InProcessProgram client(options_for(user));
  EXPECT_EQ(client.call("ordra_ai_ready"),
            nlohmann::json::parse(R"({"json":{"ready":true,"vision":false}})"));

  // The own folder is not ready: the Folio edition's folder serves.
  auto a = info(client);
  EXPECT_EQ(a["cwd"], folio.string());

  // The own folder becomes ready: another program path, another server.
  make_ai_folder(own_ai_folder(user), o);
  auto b = info(client);
  EXPECT_EQ(b["cwd"], own_ai_folder(user).string());
  EXPECT_NE(b["pid"], a["pid"]);
  EXPECT_TRUE(ordra::testing::wait_until_gone(a["pid"].get<pid_t>()));

  // "engine.ok" now names an engine folder.
  ordra::testing::write_engine(own_ai_folder(user) / "e-5d", o);
  ordra::testing::write_file(own_ai_folder(user) / "engine.ok", "e-5d\r\n");
  auto c = info(client);
  EXPECT_EQ(c["cwd"], (own_ai_folder(user) / "e-5d").string());
  EXPECT_NE(c["pid"], b["pid"]);
  EXPECT_TRUE(ordra::testing::wait_until_gone(b["pid"].get<pid_t>()));

  // Killed from outside: the next chat starts a new one.
  ASSERT_EQ(::kill(c["pid"].get<pid_t>(), SIGKILL), 0);
  EXPECT_TRUE(ordra::testing::wait_until_gone(c["pid"].get<pid_t>()));
  auto d = info(client);
  EXPECT_NE(d["pid"], c["pid"]);

  // A server that ends after its answer is replaced too.
  auto last = client.call_raw("ordra_ai", R"({"standin":"exit"})");
  EXPECT_TRUE(last.contains("raw")) << last.dump();
  EXPECT_TRUE(ordra::testing::wait_until_gone(d["pid"].get<pid_t>()));
  auto e = info(client);
  EXPECT_NE(e["pid"], d["pid"]);
  EXPECT_EQ(logged_starts(o.log).size(), 5u);

  client.request({{"exit", true}});
  EXPECT_EQ(client.finish(), 0);
  EXPECT_FALSE(ordra::testing::process_exists(e["pid"].get<pid_t>()));
}

TEST(ChatHeadless, AnswersAsTheServerDoes) {
  UserFolders user;
  StandinOptions o;
  o.healthy_after_ms = 700;  // the first chat waits for "/health" to answer 200
  make_ai_folder(own_ai_folder(user), o);
  InProcessProgram client(options_for(user));
  struct Case {
    const char* mode;
    nlohmann::json expected;  // an error, or null for the body unchanged
  } cases[] = {{"echo", nullptr},
               {"chunked", nullptr},
               {"chunked-caps", nullptr},
               {"chunked-ext", nullptr},
               {"status-503", {{"error", "engine 503"}}},
               {"status-401", {{"error", "engine 401"}}},
               {"close", {{"error", "no answer"}}},
               // An answer without end is cut at its cap; the program goes on.
               {"endless", {{"error", "answer too large"}}},
               {"nostatus", {{"error", "no status"}}},
               {"chunked-bad", {{"error", "bad chunk"}}}};
  for (const auto& c : cases) {
    std::string body = std::string(R"({"standin":")") + c.mode + R"(","messages":[1,2,3]})";
    auto r = client.call_raw("ordra_ai", body);
    if (c.expected.is_null()) {
      EXPECT_EQ(r, nlohmann::json({{"raw", ordra::testing::base64(body)}})) << c.mode;
    } else {
      EXPECT_EQ(r, c.expected) << c.mode;
    }
  }
}

}  // namespace
