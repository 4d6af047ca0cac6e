// What the user reads: titles during a download, the two boxes, the page's record.
#include <gtest/gtest.h>

#include "update/prompt.h"
#include "update/status.h"
#include "update/titles.h"

namespace {

// The product name here contains an ampersand and spaces, so the texts are checked with them left
// as they are.
const std::string kName = "Ordra Quarry & Vendora";

// Each step feeds a cumulative byte count, and a title is expected only when the shown number
// changes. With a total the percent is floored: 9 of 1000 is still 0 %, 10 gives 1 %, and 999
// gives 99 %. Counts past the total stay at 100 %. Without a total, or with a total of 0, whole
// MiB are shown, so 5 MiB minus one byte gives 4 MB.
TEST(Titles, ChangeOnlyWhenTheShownNumberDoes) {
  constexpr std::uint64_t MiB = 1048576;
  struct Step {
    std::uint64_t received;
    std::optional<std::string> title;  // none: the title stays
  };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::vector<Step> steps;
  };
  const std::string pct = kName + " \u00B7 Updating\u2026 ";
  const std::vector<Case> cases = {
      {"known size",
       1000,
       {{1, pct + "0 %"},
        {9, std::nullopt},
        {10, pct + "1 %"},
        {999, pct + "99 %"},
        {1000, pct + "100 %"}}},
      {"more than announced",
       1000,
       {{500, pct + "50 %"}, {1000, pct + "100 %"}, {5000, std::nullopt}}},
      {"no size",
       std::nullopt,
       {{1, pct + "0 MB"},
        {MiB - 1, std::nullopt},
        {MiB, pct + "1 MB"},
        {5 * MiB - 1, pct + "4 MB"},
        {5 * MiB, pct + "5 MB"},
        {5 * MiB + 7, std::nullopt}}},
      {"size 0", 0, {{0, pct + "0 MB"}, {2 * MiB, pct + "2 MB"}}},
      {"huge size",
       std::uint64_t{1} << 62,
       {{std::uint64_t{1} << 61, pct + "50 %"}, {(std::uint64_t{1} << 62) - 1, pct + "99 %"}}},
  };
  for (const auto& c : cases) {
    update::TitleProgress titles(kName);
    for (const auto& s : c.steps) {
      EXPECT_EQ(titles.next(s.received, c.total), s.title) << c.name << " at " << s.received;
    }
  }
  // The first piece always shows, even an empty one.
  update::TitleProgress first(kName);
  EXPECT_EQ(first.next(0, 10), pct + "0 %");
  EXPECT_EQ(update::installing_title(kName), kName + " \u00B7 Installing the update\u2026");
}

TEST(Titles, ChangeAtMostOnceForEachPercent) {
  update::TitleProgress titles(kName);
  const std::uint64_t total = 3 * 1048576 + 17;
  int changes = 0;
  // Just over 3 MiB, read in 1000-byte steps and continuing well past the end, must change the
  // title exactly once for each value from 0 to 100 %, which is 101 changes in all.
  for (std::uint64_t got = 0; got < total + 40000; got += 1000) {
    if (titles.next(got, total)) ++changes;
  }
  EXPECT_EQ(changes, 101);
}

TEST(BoxTexts, ReadAsGiven) {
  EXPECT_EQ(update::question_text(kName, "1.0.1", "1.0.0"),
            "Ordra Quarry & Vendora 1.0.1 is ready. You have 1.0.0.\n\n"
            "The update downloads now and its progress shows in the window title and the bottom "
            "bar. Then Ordra Quarry & Vendora closes, updates and opens again by itself.\n\n"
            "Save your work before you start.");
  EXPECT_EQ(update::failure_text("Ordra", "Download request failed with status: 404 Not Found"),
            "The update did not finish. Ordra keeps working as it is. Try again from the update "
            "icon in the bottom bar.\n\nDownload request failed with status: 404 Not Found");
  EXPECT_EQ(update::box_title(kName), "Ordra Quarry & Vendora update");
}

TEST(StatusRecord, KeysInOrderWithoutWhiteSpace) {
  // The notes hold a newline and quotes to check JSON escaping. The total is the largest 64-bit
  // unsigned value, to check it is written in full.
  update::UpdateStatus s{"error",
                         "1.0.0",
                         "1.0.1",
                         "line\n\"two\"",
                         5,
                         18446744073709551615u,
                         "No space left on device (os error 28)"};
  EXPECT_EQ(update::status_json(s),
            R"j({"state":"error","current":"1.0.0","version":"1.0.1","notes":"line\n\"two\"",)j"
            R"j("done":5,"total":18446744073709551615,)j"
            R"j("error":"No space left on device (os error 28)"})j");
}

}  // namespace
