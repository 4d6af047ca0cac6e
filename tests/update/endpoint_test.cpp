/*
 * Tests for the update endpoint: filling the URL template for this platform and version, and
 * reading the server's answer. The answer becomes either "no update", an offer, or a typed error.
 * The answer cases run against version 1.0.0, so only a strictly newer version yields an offer.
 */
#include <gtest/gtest.h>

#include <optional>

#include "update/endpoint.h"
#include "update/errors.h"

namespace {

namespace errors = update::errors;

TEST(Endpoint, FillsThePlaceholders) {
  // {{target}} becomes "linux", {{arch}} this build's arch and {{current_version}} the version
  // passed in.
  EXPECT_EQ(
      update::endpoint_url("https://ordra.example/api/desktop/update/{{target}}-quarry/{{arch}}/"
                           "{{current_version}}",
                           "1.0.0"),
      std::string("https://ordra.example/api/desktop/update/linux-quarry/") +
          std::string(update::platform_arch()) + "/1.0.0");
  // Every occurrence of a placeholder is replaced, not only the first.
  EXPECT_EQ(update::endpoint_url("http://127.0.0.1:1/{{arch}}/{{arch}}", "1.0.0"),
            "http://127.0.0.1:1/" + std::string(update::platform_arch()) + "/" +
                std::string(update::platform_arch()));
}

TEST(Endpoint, ReadsTheAnswerForm) {
  const fw::SemVer running{1, 0, 0, "", ""};
  // The platforms entry is looked up under "linux-" plus this build's arch, so offer_json always
  // lists the entry the reader needs.
  const std::string key = "linux-" + std::string(update::platform_arch());
  auto offer_json = [&](const std::string& version, const std::string& extra) {
    return R"({"version":")" + version + R"(",)" + extra + R"("platforms":{")" + key +
           R"(":{"url":"http://127.0.0.1:1/p","signature":"c2ln"}}})";
  };
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::optional<std::string> offered;    // version offered; none: no update
    std::optional<sys::FixedError> error;  // a failed check
  };
  // What the cases show: any status other than 200 or 204 is a bad answer, even with a valid body.
  // An older or equal version, including 1.0.0-rc.9 which sorts before 1.0.0, means no update,
  // even without platforms. Only a newer version requires the platform entry with both url and
  // signature. A two-part version such as "1.1" is a bad version rather than a bad answer.
  const std::vector<Case> cases = {
      {"204", 204, "", std::nullopt, std::nullopt},
      {"older", 200, offer_json("0.9.0", ""), std::nullopt, std::nullopt},
      {"same", 200, offer_json("1.0.0", ""), std::nullopt, std::nullopt},
      {"pre-release of the running one", 200, offer_json("1.0.0-rc.9", ""), std::nullopt,
       std::nullopt},
      {"older without platforms", 200, R"({"version":"0.1.0"})", std::nullopt, std::nullopt},
      {"newer", 200, offer_json("1.0.1", R"("notes":"Faster splits.",)"), "1.0.1", std::nullopt},
      {"newer pre-release", 200, offer_json("1.0.1-rc.1", ""), "1.0.1-rc.1", std::nullopt},
      {"null notes", 200, offer_json("2.0.0", R"("notes":null,)"), "2.0.0", std::nullopt},
      {"not JSON", 200, "<html>", std::nullopt, errors::kBadAnswer},
      {"array", 200, "[]", std::nullopt, errors::kBadAnswer},
      {"no version", 200, R"({"platforms":{}})", std::nullopt, errors::kBadAnswer},
      {"number version", 200, R"({"version":2})", std::nullopt, errors::kBadAnswer},
      {"bad version", 200, offer_json("1.1", ""), std::nullopt, errors::kBadVersion},
      {"notes not text", 200, offer_json("1.0.1", R"("notes":5,)"), std::nullopt,
       errors::kBadAnswer},
      {"no platform entry", 200,
       R"({"version":"1.0.1","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       std::nullopt, errors::kNoPlatform},
      {"no platforms", 200, R"({"version":"1.0.1"})", std::nullopt, errors::kNoPlatform},
      {"entry without signature", 200,
       R"({"version":"1.0.1","platforms":{")" + key + R"(":{"url":"u"}}})", std::nullopt,
       errors::kBadAnswer},
      {"server error", 500, "", std::nullopt, errors::kBadAnswer},
      {"not found", 404, offer_json("1.0.1", ""), std::nullopt, errors::kBadAnswer},
  };
  for (const auto& c : cases) {
    auto r = update::read_answer(c.status, c.body, running);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.error->text) << c.name;
      EXPECT_EQ(r.error().kind(), c.error->kind) << c.name;
      continue;
    }
    // r holds an optional offer, where empty means no update; the failure message is only built
    // when r is an error.
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    ASSERT_EQ(r->has_value(), c.offered.has_value()) << c.name;
    if (c.offered) {
      EXPECT_EQ((*r)->version, *c.offered) << c.name;
    }
  }
  // The loop checks only the version, so the other fields are checked once here. The signature is
  // passed through as given, not decoded.
  auto full =
      update::read_answer(200, offer_json("1.0.1", R"("notes":"Faster splits.",)"), running);
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->notes, "Faster splits.");
  EXPECT_EQ((*full)->url, "http://127.0.0.1:1/p");
  EXPECT_EQ((*full)->signature, "c2ln");
}

}  // namespace
