// check_page_path and the header rules of the streamed writes, as tables.
#include <string>

#include <gtest/gtest.h>

#include "docfolder/page_path.h"
#include "docfolder/write_protocol.h"
#include "sys/ascii.h"

namespace {

// Builds a name of exactly `bytes` bytes, so the length limits in the tables below come from
// counts rather than from long typed literals.
std::string name_of(std::size_t bytes, char fill = 'a') {
  return std::string(bytes, fill);
}

// Each accepted text must come back in its kept form: backslashes become slashes and empty or "."
// steps drop out, so "a\\\\b\\" gives "a/b". The table also holds the largest passing cases (a
// 160-byte name, six steps, 400 bytes in all), and the failing table goes one step past each of
// them.
TEST(CheckPagePath, PassingPaths) {
  struct Case {
    std::string text;
    std::string accepted;
  };
  std::string six = "a/b/c/d/e/f";
  std::string long_name = name_of(160);
  // 400 bytes: two names of 160 bytes and one of 78, with two separators.
  std::string four_hundred = name_of(160) + "/" + name_of(160) + "/" + name_of(78);
  // 160 + 1 + 160 + 1 + 78 = 400; the assertion stops the test if the builder miscounts, so the
  // edge case cannot quietly become some other case.
  ASSERT_EQ(four_hundred.size(), 400u);
  const Case cases[] = {
      {"a.pdf", "a.pdf"},
      {"plans/2024/a.pdf", "plans/2024/a.pdf"},
      {"plans\\a.pdf", "plans/a.pdf"},
      {"a/./b", "a/b"},
      {"a//b", "a/b"},
      {"a/", "a"},
      {"a\\\\b\\", "a/b"},
      {"a/.", "a"},
      {long_name, long_name},
      {six, six},
      {four_hundred, four_hundred},
      {"COM5", "COM5"},
      {"lpt4.txt", "lpt4.txt"},
      {"con-tract.pdf", "con-tract.pdf"},
      {"CONSOLE", "CONSOLE"},
      {"x.con", "x.con"},
      {" lead", " lead"},
      {"a.b.c", "a.b.c"},
      {"caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.pdf", "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.pdf"},
      {"x\xC2\xA0y", "x\xC2\xA0y"},  // U+00A0 lies above the C1 controls
      {"a~b#c%d&e+f=g", "a~b#c%d&e+f=g"},
  };
  // ASSERT_TRUE ends the test at the first refusal, so `r->native()` is never reached on an error
  // result.
  for (const auto& c : cases) {
    auto r = docfolder::check_page_path(c.text);
    ASSERT_TRUE(r) << "'" << c.text << "': " << r.error().text();
    EXPECT_EQ(r->native(), c.accepted) << c.text;
  }
}

// Each text breaks one rule: 401 bytes, a seventh step, a 161-byte name, "." or ".." steps, a
// leading dot, a trailing dot or space, a root, drive or share prefix, a forbidden character, a
// C0, DEL or C1 control, a reserved device name in any case (even with extensions or deep inside),
// or bytes that are not valid UTF-8.
TEST(CheckPagePath, FailingPaths) {
  // 160 + 1 + 160 + 1 + 79 = 401, one byte over the passing 400-byte case.
  std::string four_hundred_one = name_of(160) + "/" + name_of(160) + "/" + name_of(79);
  ASSERT_EQ(four_hundred_one.size(), 401u);
  const std::string cases[] = {
      "",
      four_hundred_one,
      "./a",
      ".",
      "a/../b",
      "..",
      "a/..",
      "/a",
      "\\a",
      "/",
      "C:/a",
      "C:a",
      "c:\\a",
      "//server/share/a",
      "\\\\server\\share\\a",
      "\\\\?\\C:\\a",
      "a/b/c/d/e/f/g",
      name_of(161),
      "ok/" + name_of(161),
      ".hidden",
      "a/.hidden",
      "...",
      "name.",
      "name ",
      "a/name./b",
      " ",
      "a:b",
      "a*b",
      "a?b",
      "a|b",
      "a<b",
      "a>b",
      "a\"b",
      "a\tb",
      "a\nb",
      std::string("a\0b", 3),
      "a\x1F"
      "b",
      "a\x7F"
      "b",
      "a\xC2\x85"
      "b",  // U+0085
      "a\xC2\x80"
      "b",  // U+0080
      "a\xC2\x9F"
      "b",  // U+009F
      "CON",
      "con",
      "con.txt",
      "Nul.tar.gz",
      "PRN",
      "aux.pdf",
      "COM1",
      "com4.x",
      "lpt3.pdf",
      "Lpt1.tar.gz",
      "LPT2",
      "dir/CON/x",
      "a\xFF"
      "b",  // not UTF-8
      "a\xED\xA0\x80"
      "b",  // an encoded surrogate
  };
  for (const auto& text : cases) {
    auto r = docfolder::check_page_path(text);
    ASSERT_FALSE(r) << "'" << text << "' passed as " << r->native();
    // Every refusal carries the same text, "bad path", so the answer never tells which rule
    // failed.
    EXPECT_EQ(r.error().text(), "bad path") << text;
  }
}

// header_text returns a value only if every byte is visible ASCII, a space or a tab, and it looks
// names up without regard to case. An empty value passes. UTF-8 bytes, \x01 and \x7F each give no
// value, and so does a missing header.
TEST(HeaderText, VisibleAsciiAndTabOnly) {
  fw::Headers h;
  h.add("X-Ordra-At", "12");
  h.add("x-ordra-path", "a\tb ~");
  h.add("x-ordra-empty", "");
  h.add("x-ordra-high", "caf\xC3\xA9");
  h.add("x-ordra-ctl", "a\x01");
  h.add("x-ordra-del", "a\x7F");
  EXPECT_EQ(docfolder::header_text(h, "x-ordra-at"), "12");  // names without regard to case
  EXPECT_EQ(docfolder::header_text(h, "X-ORDRA-PATH"), "a\tb ~");
  EXPECT_EQ(docfolder::header_text(h, "x-ordra-empty"), "");
  EXPECT_FALSE(docfolder::header_text(h, "x-ordra-high"));
  EXPECT_FALSE(docfolder::header_text(h, "x-ordra-ctl"));
  EXPECT_FALSE(docfolder::header_text(h, "x-ordra-del"));
  EXPECT_FALSE(docfolder::header_text(h, "x-ordra-missing"));
}

// read_decimal takes one optional '+' and any leading zeros, up to UINT64_MAX
// (18446744073709551615). One more overflows to nullopt. A minus sign (even on zero), blanks, hex,
// separators and exponents all fail.
TEST(ReadNumber, NumberForm) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"7", 7},
      {"007", 7},
      {"+123", 123},
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      {"018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-0", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::read_decimal(c.text), c.value) << c.text;
}

// decode_url_form keeps the value up to the first '&', turns '+' into a space and decodes %XX in
// either case. A '%' without two hex digits after it stays as it is, so "a%%41" keeps the first
// '%' and decodes %41 to 'A'. Decoded bytes that are not UTF-8, including the cut-off "%C3",
// become U+FFFD.
TEST(DecodeUrlForm, FirstPairValue) {
  struct Case {
    const char* value;
    const char* decoded;
  };
  const Case cases[] = {
      {"plans%2Fa%20b.pdf", "plans/a b.pdf"},
      {"plans/a+b.pdf", "plans/a b.pdf"},
      {"a%26b.pdf", "a&b.pdf"},
      {"a&b.pdf", "a"},
      {"&b", ""},
      {"", ""},
      {"a%2bb", "a+b"},
      {"a%25b", "a%b"},
      {"100%", "100%"},
      {"a%2", "a%2"},
      {"a%zzb", "a%zzb"},
      {"a%%41", "a%A"},
      {"a=b", "a=b"},
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"caf%c3%a9", "caf\xC3\xA9"},
      {"bad%FFbyte",
       "bad\xEF\xBF\xBD"
       "byte"},
      {"cut%C3", "cut\xEF\xBF\xBD"},
      {"%5Ca", "\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(docfolder::decode_url_form(c.value), c.decoded) << c.value;
}

}  // namespace
