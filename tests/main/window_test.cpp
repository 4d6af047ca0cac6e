/*
 * Checks how the program picks its edition from the product name, what the main window starts
 * with, and the fixed texts of its injected scripts and its allowed-address rule. The edition
 * cases call the selection directly. The window case runs the whole program in process and reads
 * its "about" reply, whose script list must hold the edition flag before the opening-screen
 * script.
 */
#include <gtest/gtest.h>

#include "in_process_program.h"
#include "main/editions.h"
#include "main/navigation.h"
#include "main/opening_screen.h"
#include "main/second_launch.h"

namespace {

using nlohmann::json;

TEST(Editions, AreChosenByExactProductName) {
  struct Case {
    std::optional<std::string> name;
    ordra::Edition edition;
    const char* flag;
    const char* title;
  };
  // Only exact names select an edition: a different case, a trailing space or no name at all fall
  // back to Desktop, with its own flag and title.
  const Case cases[] = {
      {"Ordra Quarry & Vendora", ordra::Edition::Quarry, "window.__ORDRA_QUARRY__ = '1.0.0';",
       "Ordra Quarry & Vendora"},
      {"Ordra Folio", ordra::Edition::Folio, "window.__ORDRA_FOLIO__ = '1.0.0';", "Ordra Folio"},
      {"Ordra Contour", ordra::Edition::Contour, "window.__ORDRA_CONTOUR__ = '1.0.0';",
       "Ordra Contour"},
      {"Ordra Vettle", ordra::Edition::Vettle, "window.__ORDRA_VETTLE__ = '1.0.0';",
       "Ordra Vettle"},
      {"ordra folio", ordra::Edition::Desktop, "window.__ORDRA_DESKTOP__ = '1.0.0';",
       "Ordra \u00B7 Halvane"},
      {"Ordra Folio ", ordra::Edition::Desktop, "window.__ORDRA_DESKTOP__ = '1.0.0';",
       "Ordra \u00B7 Halvane"},
      {std::nullopt, ordra::Edition::Desktop, "window.__ORDRA_DESKTOP__ = '1.0.0';",
       "Ordra \u00B7 Halvane"},
  };
  for (const auto& c : cases) {
    const auto& e = ordra::select_edition(c.name);
    EXPECT_EQ(e.edition, c.edition) << c.name.value_or("(none)");
    // The flag script embeds the version it is given, in single quotes.
    EXPECT_EQ(ordra::edition_flag_script(e, "1.0.0"), c.flag);
    EXPECT_EQ(e.title, c.title);
  }
}

TEST(MainWindow, IsBuiltOnTheStartAddressWithItsScriptsInOrder) {
  ordra::testing::UserFolders user;
  ordra::testing::InProcessProgram c(options_for(user));
  // The about reply lists the start address, the window title and the injected scripts: the
  // edition flag first, then the opening screen built for the site domain.
  auto about = c.request({{"about", true}});
  EXPECT_EQ(about["start"], "https://ordra.example/quarry");
  EXPECT_EQ(about["title"], "Ordra Quarry & Vendora");
  ASSERT_EQ(about["scripts"].size(), 2u);
  EXPECT_EQ(about["scripts"][0], "window.__ORDRA_QUARRY__ = '1.0.0';");
  EXPECT_EQ(about["scripts"][1], ordra::opening_screen_script("ordra.example"));
  // Quarry does not write the recent list at start-up.
  EXPECT_FALSE(
      std::filesystem::exists(user.data / "example.ordra.ordraquarry" / "recent-pdf.json"));
}

TEST(OpeningScreen, CarriesTheSiteDomainAndItsFixedValues) {
  auto s = ordra::opening_screen_script("ordra.example");
  // Each fixed fragment must occur somewhere in the script, in any position; the domain is
  // expected inside double quotes.
  for (const char* part :
       {"\"ordra.example\"", "ordra-splash", "2147483647", "#0B302D", "#F4EFE6", "#C8653A",
        "#D9A441", "1800", "6000", "500", "cubic-bezier(.6,0,.3,1)", "prefers-reduced-motion"}) {
    EXPECT_NE(s.find(part), std::string::npos) << part;
  }
}

TEST(PdfMoreScript, ListsIndicesWithoutSpaces) {
  EXPECT_EQ(ordra::pdf_more_script({3, 7}),
            "window.__ordraPdfMore && window.__ordraPdfMore([3,7]);");
  EXPECT_EQ(ordra::pdf_more_script({0}), "window.__ordraPdfMore && window.__ordraPdfMore([0]);");
}

TEST(AllowedUrls, MatchHostsAndSubdomainsOnHttpsOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Https only; the site and any subdomain match without regard to case and on any port, but not a
  // longer name with the same ending or a trailing dot. about, data and blob pass; file and mailto
  // do not.
  const Case cases[] = {
      {"https://ordra.example/x", true},
      {"https://app.ordra.example/", true},
      {"https://ORDRA.EXAMPLE/", true},
      {"https://xordra.example/", false},
      {"https://ordra.example./", false},
      {"https://ordra.example:8443/", true},
      {"http://ordra.example/", false},
      {"https://accounts.google.com/o/oauth2", true},
      {"https://login.microsoftonline.com/", true},
      {"https://project.storage.example/", true},
      {"https://other.test/", false},
      {"about:blank", true},
      {"data:text/html,hi", true},
      {"blob:https://ordra.example/1234", true},
      {"file:///etc/passwd", false},
      {"mailto:a@b.c", false},
  };
  for (const auto& c : cases) {
    auto url = fw::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(ordra::is_allowed_url(*url), c.allowed) << c.url;
  }
}

}  // namespace
