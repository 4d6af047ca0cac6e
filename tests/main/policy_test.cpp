// What window "main" loads, which pop-ups open, what goes to the system opener, and where
// downloads land.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/testing/headless_host.h"
#include "headless_client.h"
#include "main/app_context.h"
#include "main/navigation.h"

namespace {

using fw::NewWindowAnswer;
using nlohmann::json;

// Fixture: a headless host and an app built from the real app context; the host records what is
// sent to the system opener.
struct Policy : ::testing::Test {
  fw::testing::HeadlessHost host;
  std::shared_ptr<fw::App> app = fw::Builder().build(ordra::build_app_context(), host);

  fw::Url url(const char* text) { return fw::parse_url(text).value(); }
  // Takes and clears the recorded events, keeping each one's target (empty when absent); each case
  // calls it so events never carry over to the next case.
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    for (auto& e : host.take_events()) out.push_back(e.value("target", ""));
    return out;
  }
};

TEST_F(Policy, NavigationKeepsHttpsAndHandsOtherKnownSchemesToTheOpener) {
  struct Case {
    const char* url;
    bool load;
    bool opener;
  };
  // Loaded: https to any host, about, data and blob. Sent to the opener instead: http, mailto and
  // tel. Neither loaded nor opened: file and unknown schemes.
  const Case cases[] = {
      {"https://ordra.example/quarry", true, false},
      {"https://elsewhere.test/page", true, false},
      {"about:blank", true, false},
      {"data:text/plain,x", true, false},
      {"blob:https://ordra.example/id", true, false},
      {"http://ordra.example/quarry", false, true},
      {"mailto:someone@ordra.example", false, true},
      {"tel:+3212345678", false, true},
      {"file:///home/user/a.pdf", false, false},
      {"ordra-custom:thing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordra::on_navigation(app->ref(), url(c.url)), c.load) << c.url;
    auto got = opened();
    // The opener receives the address text exactly as given.
    EXPECT_EQ(got, c.opener ? std::vector<std::string>{c.url} : std::vector<std::string>{})
        << c.url;
  }
}

TEST_F(Policy, PopUpsOpenOnlyForAllowedAddresses) {
  struct Case {
    const char* url;
    NewWindowAnswer answer;
    bool opener;
  };
  // Allowed https hosts and about:blank open in the app; other https and http addresses are denied
  // and sent to the opener; file is denied without opening. xordra.example shows that the host
  // suffix must match on a label boundary.
  const Case cases[] = {
      {"https://ordra.example/share", NewWindowAnswer::Allow, false},
      {"https://www.ordra.example/share", NewWindowAnswer::Allow, false},
      {"https://accounts.google.com/signin", NewWindowAnswer::Allow, false},
      {"https://xordra.example/", NewWindowAnswer::Deny, true},
      {"https://elsewhere.test/", NewWindowAnswer::Deny, true},
      {"http://ordra.example/", NewWindowAnswer::Deny, true},
      {"about:blank", NewWindowAnswer::Allow, false},
      {"file:///tmp/x", NewWindowAnswer::Deny, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordra::on_new_window(app->ref(), url(c.url)), c.answer) << c.url;
    auto got = opened();
    EXPECT_EQ(got.size(), c.opener ? 1u : 0u) << c.url;
  }
}

TEST_F(Policy, DownloadsLandInTheDownloadsFolderUnderTheProposedName) {
  // HOME and XDG_CONFIG_HOME point at the fake user, so the Downloads folder is taken from that
  // user's user-dirs.dirs.
  ordra::testing::UserFolders user;
  ::setenv("HOME", user.home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", user.config.c_str(), 1);
  fw::DownloadEvent e;
  e.destination = "/tmp/engine/proposal/plan.pdf";
  EXPECT_TRUE(ordra::on_download(app->ref(), e));
  EXPECT_EQ(e.destination, user.downloads / "plan.pdf");
  // A proposal with no usable last component falls back to the fixed name Ordra-download.
  e.destination = "/";
  EXPECT_TRUE(ordra::on_download(app->ref(), e));
  EXPECT_EQ(e.destination, user.downloads / "Ordra-download");
  // The end of a download changes nothing.
  fw::DownloadEvent done{fw::DownloadEvent::Kind::Finished, "https://x/y", "/keep", {}, true};
  // A Finished event keeps its destination.
  EXPECT_TRUE(ordra::on_download(app->ref(), done));
  EXPECT_EQ(done.destination, "/keep");
  // Without a Downloads folder the proposal stays.
  std::filesystem::remove(user.config / "user-dirs.dirs");
  e.destination = "/tmp/engine/proposal/plan.pdf";
  EXPECT_TRUE(ordra::on_download(app->ref(), e));
  EXPECT_EQ(e.destination, "/tmp/engine/proposal/plan.pdf");
}

TEST_F(Policy, DownloadNamesAreCutToTheirLastComponent) {
  ordra::testing::UserFolders user;
  ::setenv("HOME", user.home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", user.config.c_str(), 1);
  std::filesystem::remove(user.config / "user-dirs.dirs");
  // Without a Downloads folder the engine's folder stays, and the name is cut the same way.
  struct Case {
    const char* proposed;
    const char* saved;
  };
  // Dot, dot-dot, a trailing slash and a hidden name each give Ordra-download in the proposed
  // folder; a relative proposal stays relative.
  const Case cases[] = {
      {"/home/u/plan.pdf", "/home/u/plan.pdf"}, {"/home/u/..", "/home/u/Ordra-download"},
      {"/home/u/.", "/home/u/Ordra-download"},  {"/home/u/.bashrc", "/home/u/Ordra-download"},
      {"/home/u/", "/home/u/Ordra-download"},   {"plan.pdf", "plan.pdf"},
  };
  for (const auto& c : cases) {
    fw::DownloadEvent e;
    e.destination = c.proposed;
    EXPECT_TRUE(ordra::on_download(app->ref(), e));
    EXPECT_EQ(e.destination, c.saved) << c.proposed;
  }
  // Only the last component counts, so absolute and ../ parents are dropped; empty, dot, dot-dot,
  // hidden and slash-ended names become Ordra-download; inner spaces are kept.
  const std::pair<const char*, const char*> names[] = {
      {"/abs/olute/x.pdf", "x.pdf"}, {"../x.pdf", "x.pdf"},       {"..", "Ordra-download"},
      {".", "Ordra-download"},       {"", "Ordra-download"},      {".hidden", "Ordra-download"},
      {"a/b/", "Ordra-download"},    {"Plan 2.pdf", "Plan 2.pdf"}};
  for (const auto& [proposed, saved] : names) {
    EXPECT_EQ(ordra::download_file_name(proposed), saved) << proposed;
  }
}

}  // namespace
