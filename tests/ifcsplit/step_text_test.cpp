#include <ostream>

#include <gtest/gtest.h>

#include "ifcsplit/plan/piece_name.h"
#include "ifcsplit/scan/step_text.h"
#include "ifcsplit/write/piece_files.h"

namespace ifcsplit {
namespace {

struct TextCase {
  const char* label;
  std::string input;
  std::string expected;
};

// Names the case in test output, not its bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.label;
}

// Uses the label as the generated test name, so labels must be unique and consist only of letters,
// digits and underscores, as gtest requires.
std::string case_name(const ::testing::TestParamInfo<TextCase>& info) {
  return info.param.label;
}

class DecodeTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(DecodeTest, Decodes) {
  EXPECT_EQ(decode_step_string(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        TextCase{"plain", "Level 1", "Level 1"}, TextCase{"doubled_quote", "It''s", "It's"},
        TextCase{"three_quotes", "a'''b", "a''b"},
        TextCase{"x2_run", "Caf\\X2\\00E9\\X0\\", "Caf\xC3\xA9"},
        TextCase{"x2_lower_hex", "\\X2\\00e9\\X0\\", "\xC3\xA9"},
        TextCase{"x2_cyrillic",
                 "\\X2\\04230440043E0432\\X0\\"
                 "e\\X2\\043D\\X0\\"
                 "b",
                 "\xD0\xA3\xD1\x80\xD0\xBE\xD0\xB2"
                 "e\xD0\xBD"
                 "b"},
        TextCase{"lone_high_surrogate", "\\X2\\D83D\\X0\\", "\xEF\xBF\xBD"},
        TextCase{"surrogate_pair", "\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},
        TextCase{"reversed_surrogates", "\\X2\\DE00D83D\\X0\\", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"plus_three_digits", "\\X2\\+0E9\\X0\\", "\xC3\xA9"},
        TextCase{"bad_group_skipped", "\\X2\\00G90041\\X0\\", "A"},
        TextCase{"six_digits_use_four", "\\X2\\004142\\X0\\", "A"},
        TextCase{"no_closing_runs_to_end", "a\\X2\\00410042", "aAB"},
        TextCase{"multibyte_group_skipped",
                 "\\X2\\\xC3\xA9"
                 "000041\\X0\\z",
                 "Az"},
        TextCase{"two_runs", "\\X2\\0041\\X0\\-\\X2\\0042\\X0\\", "A-B"},
        TextCase{"other_escapes_stay", "\\X\\E9 \\S\\a \\P\\ \\X4\\0001F600\\X0\\ \\\\",
                 "\\X\\E9 \\S\\a \\P\\ \\X4\\0001F600\\X0\\ \\\\"},
        TextCase{"quotes_then_run", "''\\X2\\0041\\X0\\''", "'A'"}, TextCase{"empty", "", ""}),
    case_name);

class CleanTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(CleanTest, Cleans) {
  EXPECT_EQ(clean_file_name(GetParam().input), GetParam().expected);
}

// Each disallowed character becomes one dash, so " (" yields "--". Leading and trailing dashes are
// trimmed, and an empty result becomes "part". Letters, digits, numeric symbols and underscores
// stay. The cut to 40 counts characters, not bytes, and happens after trimming, so a dash at
// position 40 survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanTest,
    ::testing::Values(
        TextCase{"space", "Level 1", "Level-1"},
        TextCase{"trimmed_dashes", "--Erdgeschoss (EG)--", "Erdgeschoss--EG"},
        TextCase{"empty", "", "part"}, TextCase{"only_symbols", "()/ -", "part"},
        TextCase{"slash", "T/FDN", "T-FDN"}, TextCase{"underscore", "_a_", "_a_"},
        TextCase{"cyrillic", "\xD0\xA3\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x8C 1",
                 "\xD0\xA3\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x8C-1"},
        TextCase{"numeric_other", "\xC2\xBD\xE2\x85\xA0", "\xC2\xBD\xE2\x85\xA0"},  // ½ Ⅰ
        TextCase{"combining_mark_not_alphabetic", "e\xCC\x81", "e"},                // e + U+0301
        TextCase{"emoji", "\xF0\x9F\x98\x80x", "x"},
        TextCase{"forty_five_letters", std::string(45, 'a'), std::string(40, 'a')},
        TextCase{"cut_counts_characters", std::string(41, 'a') + "\xC3\xA9", std::string(40, 'a')},
        TextCase{"cut_keeps_inner_dash", std::string(39, 'a') + " b", std::string(39, 'a') + "-"},
        TextCase{"forty_wide_characters",
                 [] {
                   std::string s;
                   for (int i = 0; i < 42; ++i) s += "\xC3\xA9";
                   return s;
                 }(),
                 [] {
                   std::string s;
                   for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
                   return s;
                 }()}),
    case_name);

// Removes the first and last character, not byte, so a two-byte character at each end goes whole.
TEST(StripQuotes, RemovesFirstAndLastCharacter) {
  EXPECT_EQ(strip_quotes("'abc'"), "abc");
  EXPECT_EQ(strip_quotes("''"), "");
  EXPECT_EQ(strip_quotes("\xC3\xA9x\xC3\xA9"), "x");
}

class PieceNameTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(PieceNameTest, ReadsTheThirdAttribute) {
  EXPECT_EQ(piece_name_of(GetParam().input), GetParam().expected);
}

// Only a plain quoted string as third attribute yields a name, decoded as above and with
// surrounding white space ignored. Commas and parentheses inside strings or nested lists do not
// split attributes. A $, a typed value, too few attributes, a missing '(' or an unterminated
// string all give an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PieceNameTest,
    ::testing::Values(
        TextCase{"storey", "#1=IFCBUILDINGSTOREY('guid',#2,'Level 1',$,$,#3,$,$,.ELEMENT.,0.);",
                 "Level 1"},
        TextCase{"dollar", "#1=IFCBUILDINGSTOREY('g',#2,$,$,$,#3,$,$,.ELEMENT.,0.);", ""},
        TextCase{"doubled_quote", "#1=IFCSPACE('g',#2,'It''s',$);", "It's"},
        TextCase{"escape", "#1=IFCSPACE('g',#2,'Caf\\X2\\00E9\\X0\\',$);", "Caf\xC3\xA9"},
        TextCase{"comma_and_paren_in_string", "#1=X('a,(b',#2,'x,)y',$);", "x,)y"},
        TextCase{"nested_list_before", "#1=X((1,2),(#3,(4,5)),' n ',$);", " n "},
        TextCase{"typed_value", "#1=X('g',#2,IFCLABEL('n'),$);", ""},
        TextCase{"white_space_around", "#1=X('g',#2,  'n'\r\n ,$);", "n"},
        TextCase{"last_attribute", "#1=X('g',#2,'n');", "n"},
        TextCase{"too_few_attributes", "#1=X('g',#2);", ""}, TextCase{"no_paren", "#1=X;", ""},
        TextCase{"single_quote", "#1=X(a,b,');", ""}, TextCase{"cut_text", "#1=X('g',#2,'abc", ""}),
    case_name);

// The index is zero-based but printed one-based, padded to at least two digits and printed in full
// when wider. The name passes through clean_file_name, including its "part" fallback.
TEST(PieceFileName, Template) {
  EXPECT_EQ(piece_file_name(0, "Level 1"), "01-Level-1.ifc");
  EXPECT_EQ(piece_file_name(11, "--Erdgeschoss (EG)--"), "12-Erdgeschoss--EG.ifc");
  EXPECT_EQ(piece_file_name(98, "x"), "99-x.ifc");
  EXPECT_EQ(piece_file_name(99, ""), "100-part.ifc");
  EXPECT_EQ(piece_file_name(65533, "a b"), "65534-a-b.ifc");
}

}  // namespace
}  // namespace ifcsplit
