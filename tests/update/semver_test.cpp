/*
 * Checks the version parser and the precedence comparison used for updates. parse_semver must
 * accept only a complete major.minor.patch string with optional pre-release and build parts.
 * compare_semver must rank every pair from a fixed ascending chain correctly.
 */
#include <gtest/gtest.h>

#include "update/semver.h"

namespace {

TEST(Semver, ParsesOnlyWholeSemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The rejected rows cover several malformed shapes: too few or too many numbers, leading zeros
  // in a number or in a numeric pre-release identifier, and an empty pre-release, build or
  // identifier. They also cover surrounding text or spaces, a character outside the allowed set,
  // and a number too large to hold.
  const Case cases[] = {
      {"1.0.0", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.0.1-rc.1", true},
      {"1.0.0-alpha-1.x", true},
      {"1.0.0+build.5", true},
      {"1.0.0-0.3.7", true},
      {"1.0", false},
      {"1.0.0.0", false},
      {"01.0.0", false},
      {"1.0.0-01", false},
      {"1.0.0-", false},
      {"1.0.0-a..b", false},
      {"1.0.0+", false},
      {"v1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"", false},
      {"1.0.x", false},
      {"1.0.0-rc!", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::parse_semver(c.text).has_value(), c.ok) << c.text;
  auto v = update::parse_semver("2.11.3-beta.2+exp.sha");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2u);
  EXPECT_EQ(v->minor, 11u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "beta.2");
  EXPECT_EQ(v->build, "exp.sha");
}

TEST(Semver, OrdersByPrecedenceWithPreReleasesBeforeTheirRelease) {
  // Each is older than the next.
  const char* chain[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                         "1.0.0",      "1.0.1-rc.1",   "1.0.1",         "1.9.0",
                         "1.10.0",     "2.0.0"};
  const std::size_t n = std::size(chain);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      auto a = update::parse_semver(chain[i]), b = update::parse_semver(chain[j]);
      ASSERT_TRUE(a && b);
      int c = update::compare_semver(*a, *b);
      // Every ordered pair is compared, including each entry with itself, so sign, symmetry and
      // equality are checked together. For example, i=1 ("1.0.0-alpha") against j=3
      // ("1.0.0-alpha.beta") wants -1.
      int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(c, want) << chain[i] << " vs " << chain[j];
    }
  }
  // Build metadata takes no part in precedence.
  EXPECT_EQ(
      update::compare_semver(*update::parse_semver("1.0.0+a"), *update::parse_semver("1.0.0")), 0);
}

}  // namespace
