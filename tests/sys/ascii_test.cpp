/*
 * Checks the ASCII case helpers in sys against every byte value and a table of pairs. Only A to Z
 * and a to z may change, and only by 32. The comparisons fold just those letters, count embedded
 * NUL bytes, and match only texts of equal length.
 */
#include "sys/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiCase, FoldsOnlyLettersOfAscii) {
  std::string all;
  // This string holds every byte value from 0 to 255 once, NUL included, so the size check below
  // also shows that to_lower keeps embedded zeros.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string lower = sys::to_lower(all);
  ASSERT_EQ(lower.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    // For example 'A' (65) must become 97, 'a'; bytes from 128 to 255, which reach the loop
    // through char, must stay as they are.
    char want = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    EXPECT_EQ(lower[static_cast<std::size_t>(c)], want) << c;
    char up = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
    EXPECT_EQ(sys::to_upper(static_cast<char>(c)), up) << c;
  }
}

TEST(AsciiCase, ComparesWithoutCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"CONTENT-LENGTH", "content-length", true},
      {"content-lengt", "content-length", false},
      {"", "", true},
      {"[", "{", false},        // 0x5B and 0x7B differ by 32 but are not letters
      {"@", "`", false},        // likewise 0x40 and 0x60
      {"\xC4", "\xE4", false},  // Latin-1 letters are not folded
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {std::string_view("a\0b", 3), "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::equals_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Each pair is compared both ways, so the comparison is also shown to be symmetric.
    EXPECT_EQ(sys::equals_ignore_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(sys::ends_with_ignore_case("Model.IFC", ".ifc"));
  EXPECT_FALSE(sys::ends_with_ignore_case("Model.IFCX", ".ifc"));
  EXPECT_FALSE(sys::ends_with_ignore_case("fc", ".ifc"));
}

}  // namespace
