// ordra_update through the driver: the record, the busy flag and the check's outcomes.
#include "fixture.h"

namespace ordra::testing {
namespace {

using json = nlohmann::json;

// Builds an expected status record, with current fixed at 1.0.0 and empty or zero defaults for the
// other fields.
json record(const std::string& state, const std::string& version = "",
            const std::string& notes = "", std::uint64_t done = 0, std::uint64_t total = 0,
            const std::string& error = "") {
  return {{"state", state}, {"current", "1.0.0"}, {"version", version}, {"notes", notes},
          {"done", done},   {"total", total},     {"error", error}};
}

// Only the exact words check and install start a task. A status call, a case change, a leading or
// trailing space, an empty word or extra letters all answer the idle record and reach no endpoint.
TEST_F(UpdateDriverTest, OnlyTheExactActionsStartATask) {
  HttpStandIn& s = serve();
  s.set(endpoint_path(), Reply{204, "No Content", "", Reply::Length::Exact, false});
  auto& c = start_driver();
  for (const char* action : {"status", "Check", "INSTALL", " check", "install ", "", "checks"}) {
    json answer = c.call("ordra_update", {{"action", action}});
    // Keys in the record's order.
    EXPECT_EQ(answer["json"].dump(), record("idle").dump()) << '"' << action << '"';
  }
  c.events();
  EXPECT_TRUE(s.paths().empty());

  EXPECT_EQ(update(c, "check"), record("checking"));
  wait_for(
      c, [](const json& r) { return r["state"] == "none"; }, "none");
  c.events();
  EXPECT_EQ(update(c, "status"), record("none"));
  // The task has ended and let go of the flag: the next check asks again.
  EXPECT_EQ(update(c, "install"), record("checking"));
  wait_for(
      c, [](const json& r) { return r["state"] == "none"; }, "none again");
  c.events();
  EXPECT_EQ(s.paths(), (std::vector<std::string>{endpoint_path(), endpoint_path()}));

  // Without its argument the call never reaches the command.
  EXPECT_EQ(c.call("ordra_update", json::object()),
            (json{{"error",
                   "invalid args `action` for command `ordra_update`: command "
                   "ordra_update missing required key action"}}));
}

// All steps run against one driver, so each step's expected record carries the version and notes
// of the last ready offer. An older or equal version leaves them in place. Every failure kind
// turns the state to offline while keeping them.
TEST_F(UpdateDriverTest, CheckOutcomesFollowTheEndpoint) {
  auto& c = settled_driver();
  struct Step {
    const char* name;
    std::function<void()> arrange;
    json want;
  };
  std::vector<Step> steps = {
      {"204",
       [&] {
         serve().set(endpoint_path(), Reply{204, "No Content", "", {}, false});
       },
       record("none")},
      {"newer", [&] { offer("1.0.1", "Faster splits.", "unused"); },
       record("ready", "1.0.1", "Faster splits.")},
      {"older keeps the last offer", [&] { offer("0.9.0", "old", "unused"); },
       record("none", "1.0.1", "Faster splits.")},
      {"same version", [&] { offer("1.0.0", "same", "unused"); },
       record("none", "1.0.1", "Faster splits.")},
      {"pre-release is newer than the running release", [&] { offer("1.0.1-rc.2", "", "unused"); },
       record("ready", "1.0.1-rc.2", "")},
      {"malformed answer",
       [&] {
         serve().set(endpoint_path(), Reply{200, "OK", "{\"version\":", {}, false});
       },
       record("offline", "1.0.1-rc.2", "")},
      {"missing platform entry",
       [&] {
         serve().set(endpoint_path(),
                     Reply{200, "OK", R"({"version":"2.0.0","platforms":{}})", {}, false});
       },
       record("offline", "1.0.1-rc.2", "")},
      {"bad version", [&] { offer("2.0", "", "unused"); }, record("offline", "1.0.1-rc.2", "")},
      {"server error",
       [&] {
         serve().set(endpoint_path(), Reply{500, "Internal Server Error", "", {}, false});
       },
       record("offline", "1.0.1-rc.2", "")},
      {"endpoint down", [&] { server.reset(); }, record("offline", "1.0.1-rc.2", "")},
  };
  // The immediate answer to check depends on the previous step's state: after a ready step it may
  // still show ready. So the state each step leaves behind is tracked here.
  std::string stored = "none";
  for (auto& step : steps) {
    step.arrange();
    // The answer shows the stored word, "checking" in place of the ones a check leaves
    // behind; the task may already have written "checking" itself.
    json first = update(c, "check");
    if (stored == "ready") {
      EXPECT_TRUE(first["state"] == "ready" || first["state"] == "checking") << step.name;
    } else {
      EXPECT_EQ(first["state"], "checking") << step.name;
    }
    stored = step.want["state"];
    c.events();  // the task has ended
    EXPECT_EQ(update(c, "status"), step.want) << step.name;
  }
}

}  // namespace
}  // namespace ordra::testing
