/*
 * Tests for trimming Unicode White_Space from UTF-8 text and for taking the Nth piece between runs
 * of it. White space is matched by whole encoded characters. Broken byte sequences are never taken
 * for space, so they stay where they are.
 */
#include "sys/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtEitherEnd) {
  struct Case {
    std::string text, start, end, both;
  };
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_sep = "\xE2\x80\xA8";
  const std::string zwsp = "\xE2\x80\x8B";  // zero width space: not White_Space
  // Each case gives the text and then its results after trimming the start, the end and both ends.
  // The lone byte "\x85" is kept while the two-byte "\xC2\x85" is trimmed, which shows that single
  // bytes are not read as characters.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {nbsp + "x" + ideographic, "x" + ideographic, nbsp + "x", "x"},
      {line_sep + "x\x85" + "\xC2\x85", "x\x85\xC2\x85", line_sep + "x\x85", "x\x85"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      // A broken sequence is kept, even a truncated one at the end.
      {" \xC2", "\xC2", " \xC2", "\xC2"},
      {"\xA0 x", "\xA0 x", "\xA0 x", "\xA0 x"},
      {"\xE3\x80 ", "\xE3\x80 ", "\xE3\x80", "\xE3\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::trim_white_space_start(c.text), c.start) << c.text;
    EXPECT_EQ(sys::trim_white_space_end(c.text), c.end) << c.text;
    EXPECT_EQ(sys::trim_white_space(c.text), c.both) << c.text;
  }
}

TEST(WhiteSpace, UsesTheUnicodeProperty) {
  EXPECT_EQ(sys::trim_white_space(" \t\v\f\r\n\xC2\x85\xC2\xA0x y\xE2\x80\xA8\xE3\x80\x80"), "x y");
  // U+200B (zero width space) and U+FEFF are not White_Space.
  EXPECT_EQ(sys::trim_white_space("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(sys::trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(sys::trim_white_space_end("  a  "), "  a");
  EXPECT_EQ(sys::trim_white_space(" \n "), "");
}

TEST(WhiteSpace, CountsPiecesBetweenRuns) {
  const std::string text =
      "  HTTP/1.1\xC2\xA0\xC2\xA0"
      "200 \tOK\xE2\x80\xA8";
  // Pieces are counted from 0 after skipping leading white space. A mixed run, such as two nbsp or
  // " \t", counts as one separator.
  EXPECT_EQ(sys::white_space_piece(text, 0), "HTTP/1.1");
  EXPECT_EQ(sys::white_space_piece(text, 1), "200");
  EXPECT_EQ(sys::white_space_piece(text, 2), "OK");
  // An index past the last piece gives nullopt, as does any index into empty text.
  EXPECT_EQ(sys::white_space_piece(text, 3), std::nullopt);
  EXPECT_EQ(sys::white_space_piece("", 0), std::nullopt);
  // A broken byte is not white space, so it forms a piece of its own.
  EXPECT_EQ(sys::white_space_piece(" \xC2 x", 0), "\xC2");
}

}  // namespace
