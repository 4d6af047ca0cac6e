/*
 * Checks filter_relationship_text, which copies one STEP instance into `out` and removes every
 * `#id` reference the callback calls foreign, along with one comma directly next to it. The cases
 * pin down several rules. The comma after a reference goes if there is one, and the comma before
 * it otherwise. Spaces and line breaks around the reference stay. An id too long for 32 bits
 * saturates to 4294967295. The instance's own id, quoted text and a bare `#` are never offered to
 * the callback.
 */
#include <ostream>

#include <gtest/gtest.h>

#include <set>

#include "ifcsplit/write/relationship_filter.h"

namespace ifcsplit {
namespace {

// label also becomes the generated test's name; input is one instance and expected the exact text
// the filter must leave.
struct FilterCase {
  const char* label;
  std::string input;
  std::string expected;
};

// Names the case in test output, not its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.label;
}

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, DropsForeignReferencesWithOneComma) {
  // #7 and #4294967295 are foreign, everything else is not.
  std::vector<std::uint32_t> asked;
  auto foreign = [&](std::uint32_t id) {
    asked.push_back(id);
    return id == 7 || id == 4294967295u;
  };
  std::string out;
  filter_relationship_text(GetParam().input, foreign, out);
  EXPECT_EQ(out, GetParam().expected);
}

// The name generator turns each label into a test name, so labels must stay unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(FilterCase{"first_of_two", "#1=R((#7,#8));", "#1=R((#8));"},
                      FilterCase{"last_of_two", "#1=R((#8,#7));", "#1=R((#8));"},
                      FilterCase{"only_one", "#1=R((#7));", "#1=R(());"},
                      FilterCase{"space_before", "#1=R((#8, #7));", "#1=R((#8, ));"},
                      FilterCase{"spaces_around", "#1=R(( #7 ));", "#1=R((  ));"},
                      FilterCase{"own_id_kept", "#7=R(#8);", "#7=R(#8);"},
                      FilterCase{"direct_attribute", "#1=R('g',#7,$);", "#1=R('g',$);"},
                      FilterCase{"in_string_kept", "#1=R('#7',#8);", "#1=R('#7',#8);"},
                      FilterCase{"hash_without_digits", "#1=R(#,#7);", "#1=R(#);"},
                      FilterCase{"longer_id_not_prefix", "#1=R((#77,#7));", "#1=R((#77));"},
                      FilterCase{"saturated_id", "#1=R((#99999999999,#8));", "#1=R((#8));"},
                      FilterCase{"all_foreign", "#1=R((#7,#7,#7));", "#1=R(());"},
                      FilterCase{"multi_line", "#1=R(\r\n(#7,\r\n#8));", "#1=R(\r\n(\r\n#8));"},
                      FilterCase{"at_end_of_text", "#1=R(#8,#7", "#1=R(#8"}),
    [](const auto& info) { return std::string(info.param.label); });

// With nothing foreign, the callback sees only #8 and #9, in text order, and the output equals the
// input byte for byte.
TEST(Filter, AsksOnlyForReferencesOutsideStringsAfterTheOwnId) {
  std::vector<std::uint32_t> asked;
  std::string out;
  filter_relationship_text(
      "#5=R('#6',#8,(#9),#);",
      [&](std::uint32_t id) {
        asked.push_back(id);
        return false;
      },
      out);
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{8, 9}));
  EXPECT_EQ(out, "#5=R('#6',#8,(#9),#);");
}

}  // namespace
}  // namespace ifcsplit
