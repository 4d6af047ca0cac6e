// The start-up task: 8 seconds after the window, a check and the question box; the boxes are
// answered through the driver's dialog queue.
#include <thread>

#include "fixture.h"
#include "update/prompt.h"

namespace ordra::testing {
namespace {

using json = nlohmann::json;

// The product name followed by " update", the same as box_title gives in the texts test.
const std::string kBoxTitle = std::string(kProduct) + " update";

// A dialog event names its kind: info for the question box and warning for the failure box.
bool is_dialog(const json& e, const char* kind) {
  return e.contains("dialog") && e["dialog"] == kind;
}

std::vector<json> dialogs_of(const std::vector<json>& events) {
  std::vector<json> out;
  for (const auto& e : events) {
    if (e.contains("dialog")) out.push_back(e);
  }
  return out;
}

// The expected question box offers the given version against the running 1.0.0, with the buttons
// Update now and Later.
json question_box(const std::string& offered) {
  return {{"dialog", "info"},
          {"title", kBoxTitle},
          {"text", update::question_text(kProduct, offered, "1.0.0")},
          {"buttons", {"Update now", "Later"}}};
}

// A queued false answers the question with Later. The offer stays ready with its version and
// notes, no title changes, and the endpoint was asked only once.
TEST_F(UpdateDriverTest, LaterLeavesTheOfferAndFreesTheFlag) {
  offer("1.0.1", "Faster splits.", "unused");
  auto& c = start_driver();
  // Each boolean in the list answers one box in the order the boxes appear.
  c.request({{"dialog", {false}}});
  auto events = events_until(
      c, [](const json& e) { return is_dialog(e, "info"); }, "asked");
  EXPECT_EQ(dialogs_of(events), std::vector<json>{question_box("1.0.1")});
  EXPECT_TRUE(titles_of(events).empty());
  json after = update(c, "status");
  EXPECT_EQ(after["state"], "ready");
  EXPECT_EQ(after["version"], "1.0.1");
  EXPECT_EQ(after["notes"], "Faster splits.");
  EXPECT_EQ(server->paths(), std::vector<std::string>{endpoint_path()});
  // The flag is free: the page's check asks the endpoint again.
  json again = update(c, "check");
  EXPECT_TRUE(again["state"] == "ready" || again["state"] == "checking") << again.dump();
  c.events();
  EXPECT_EQ(server->paths().size(), 2u);
}

// True answers the question with Update now and true closes the failure box. The package request
// gets a 404, and the record keeps the error until the next check asks the endpoint again.
TEST_F(UpdateDriverTest, UpdateNowAndAFailedDownloadShowTheFailureBox) {
  offer("1.0.1", "", "unused");
  package(Reply{404, "Not Found", "", Reply::Length::Exact, false});
  auto& c = start_driver();
  c.request({{"dialog", {true, true}}});
  auto events = events_until(
      c, [](const json& e) { return is_dialog(e, "warning"); }, "told of failure");
  json failure{{"dialog", "warning"},
               {"title", kBoxTitle},
               {"text",
                "The update did not finish. Ordra Quarry & Vendora keeps working as it "
                "is. Try again from the update icon in the bottom bar.\n\nDownload "
                "request failed with status: 404 Not Found"}};
  EXPECT_EQ(dialogs_of(events), (std::vector<json>{question_box("1.0.1"), failure}));
  // The title went back before the box.
  EXPECT_EQ(titles_of(events), std::vector<std::string>{kProduct});
  json after = update(c, "status");
  EXPECT_EQ(after["state"], "error");
  EXPECT_EQ(after["error"], "Download request failed with status: 404 Not Found");
  EXPECT_EQ(update(c, "check")["state"], "checking");
  c.events();
  EXPECT_EQ(server->paths(),
            (std::vector<std::string>{endpoint_path(), "/package", endpoint_path()}));
}

// The page starts an install whose package reply is held, so the download is still running when
// the start-up wait ends. The start-up task must then neither ask the endpoint nor show a box.
// 9500 ms after the driver first answered leaves a margin past that wait.
TEST_F(UpdateDriverTest, ThePagesInstallDuringTheWaitKeepsTheStartUpTaskQuiet) {
  const std::string body = installer(1000);
  // The invalid signature makes the download end in error once released, so nothing is installed.
  offer("1.0.1", "", "not a signature");
  package(Reply{200, "OK", body, Reply::Length::Exact, /*hold=*/true});
  auto& c = start_driver();
  EXPECT_EQ(update(c, "install")["state"], "checking");
  // The driver answers only once the window is built, so the start-up task's wait began
  // before this.
  auto begun = std::chrono::steady_clock::now();
  wait_for(
      c, [](const json& r) { return r["state"] == "getting"; }, "downloading");
  // Let that wait end while the page's download still waits on the stand-in.
  std::this_thread::sleep_until(begun + std::chrono::milliseconds(9500));
  // A second install while the download runs answers getting and starts nothing new.
  EXPECT_EQ(update(c, "install")["state"], "getting");
  server->release();
  wait_for(
      c, [](const json& r) { return r["state"] == "error"; }, "failed");
  auto events = c.events();
  EXPECT_TRUE(dialogs_of(events).empty());
  EXPECT_EQ(server->paths(), (std::vector<std::string>{endpoint_path(), "/package"}));
}

// With a 204 from the endpoint, the start-up check ends in none with no events at all: no title
// and no box. A later page check still reaches the endpoint.
TEST_F(UpdateDriverTest, NoUpdateAtStartShowsNothing) {
  serve().set(endpoint_path(), Reply{204, "No Content", "", Reply::Length::Exact, false});
  auto& c = start_driver();
  wait_for(
      c, [](const json& r) { return r["state"] == "none"; }, "checked at start");
  auto events = c.events();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(server->paths(), std::vector<std::string>{endpoint_path()});
  EXPECT_EQ(update(c, "check")["state"], "checking");
  c.events();
  EXPECT_EQ(server->paths().size(), 2u);
}

}  // namespace
}  // namespace ordra::testing
