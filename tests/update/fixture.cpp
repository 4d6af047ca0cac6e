#include "fixture.h"

#include <thread>

#include "signer.h"
#include "update/endpoint.h"

namespace ordra::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
// Upper bound for both polling loops.
constexpr auto kDeadline = std::chrono::seconds(60);
}

ProgramClient& UpdateDriverTest::start_driver() {
  ordra::Options options = options_for(folders);
  options.context.updater.endpoints = {ORDRA_TEST_UPDATE_ENDPOINT};
  options.context.updater.pubkey = ORDRA_TEST_UPDATE_PUBKEY;
  drivers.push_back(std::make_unique<InProcessProgram>(std::move(options)));
  return *drivers.back();
}

HeadlessClient& UpdateDriverTest::start_driver_process() {
  auto driver =
      std::make_unique<HeadlessClient>(folders, HeadlessClient::Options{}, ORDRA_HEADLESS_UPDATE);
  HeadlessClient& c = *driver;
  drivers.push_back(std::move(driver));
  return c;
}

ProgramClient& UpdateDriverTest::settled_driver() {
  // A 204 answer means no update, so the start-up check ends in state "none".
  serve().set(endpoint_path(), Reply{204, "No Content", "", Reply::Length::Exact, false});
  ProgramClient& c = start_driver();
  wait_for(
      c, [](const json& r) { return r["state"] == "none"; }, "checked at start");
  // Reads away the events produced so far, so they are not mixed into a test's later reads.
  c.events();
  return c;
}

void UpdateDriverTest::TearDown() {
  for (auto& d : drivers) {
    // -1 is accepted alongside 0, since a driver process may have ended already.
    int code = d->finish();
    EXPECT_TRUE(code == 0 || code == -1) << "the driver ended with " << code;
  }
}

HttpStandIn& UpdateDriverTest::serve() {
  if (!server) server.emplace(ORDRA_TEST_UPDATE_PORT);
  return *server;
}

std::string UpdateDriverTest::endpoint_path() {
  return "/api/desktop/update/linux-quarry/" + std::string(update::platform_arch()) + "/1.0.0";
}

std::string UpdateDriverTest::installer(std::size_t size) const {
  // The script writes its argument count and then each argument on its own line into
  // installer_record, so a test can see how the installer was started.
  std::string script =
      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + installer_record().string() + "'\nexit 0\n";
  // Each pad line is 80 bytes: "# ", 77 x's and a line feed. Whole lines are appended, so the
  // result can exceed size by up to 79 bytes.
  const std::string pad = "# " + std::string(77, 'x') + "\n";
  while (script.size() < size) script += pad;
  return script;
}

std::string UpdateDriverTest::signed_by_build_key(const std::string& package, bool legacy) const {
  // The package is written to a file because sign works on a file path.
  fs::path file = work / "package";
  write_file(file, package);
  return sign(ORDRA_TEST_UPDATE_KEY, file, legacy);
}

void UpdateDriverTest::offer(const std::string& version, const std::string& notes,
                             const std::string& signature) {
  json answer{{"version", version},
              {"notes", notes},
              {"platforms",
               {{"linux-" + std::string(update::platform_arch()),
                 {{"url", serve().url("/package")}, {"signature", base64(signature)}}}}}};
  serve().set(endpoint_path(), Reply{200, "OK", answer.dump(), Reply::Length::Exact, false});
}

void UpdateDriverTest::package(Reply reply) {
  serve().set("/package", std::move(reply));
}

json UpdateDriverTest::update(ProgramClient& c, const std::string& action) {
  json answer = c.call("ordra_update", {{"action", action}});
  EXPECT_TRUE(answer.contains("json")) << answer.dump();
  // A missing "json" field has already failed the expectation above; an empty object lets the
  // caller carry on.
  return answer.value("json", json::object());
}

json UpdateDriverTest::wait_for(ProgramClient& c, const std::function<bool(const json&)>& done,
                                const std::string& what) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (true) {
    json s = update(c, "status");
    if (done(s)) return s;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "never " << what << "; last " << s.dump();
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<json> UpdateDriverTest::events_until(ProgramClient& c,
                                                 const std::function<bool(const json&)>& done,
                                                 const std::string& what) {
  std::vector<json> all;
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    for (auto& e : c.events()) all.push_back(e);
    // Every event gathered so far is rechecked each round, so an event from an earlier batch still
    // ends the wait.
    for (const auto& e : all) {
      if (done(e)) return all;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "never " << what;
  return all;
}

std::vector<fs::path> UpdateDriverTest::cached_files() const {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code overload keeps a missing cache folder from throwing; the loop then yields
  // nothing.
  for (auto& e : fs::recursive_directory_iterator(folders.home / ".cache", ec)) {
    out.push_back(e.path());
  }
  return out;
}

std::vector<std::string> titles_of(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // Events that carry a dialog are left out, even when they have a title.
    if (e.contains("title") && !e.contains("dialog")) out.push_back(e["title"].get<std::string>());
  }
  return out;
}

}  // namespace ordra::testing
