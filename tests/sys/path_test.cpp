/*
 * Tests for the sys path helpers: splitting a path into components, comparing paths by component,
 * taking the name, stem, extension and parent, checking containment, and repairing invalid UTF-8.
 * Each test is a table of inputs and expected answers run in a loop, with the input attached to
 * any failure. No helper here resolves "..", so the answers follow the text of the path alone.
 */
#include "sys/path.h"

#include <gtest/gtest.h>

namespace {

using sys::Path;

TEST(PathComponents, FollowTheSeparatorRules) {
  struct Case {
    const char* path;
    std::vector<std::string_view> components;
  };
  // Rules shown by the table: a leading slash is its own component, and a doubled leading slash
  // still gives one. Repeated separators are dropped, and "." is dropped except as the first part.
  // ".." is kept as is, a trailing slash adds nothing, and a backslash is an ordinary character.
  const Case cases[] = {
      {"/a/b", {"/", "a", "b"}},    {"a//b///c", {"a", "b", "c"}}, {"a/b/", {"a", "b"}},
      {"./a", {".", "a"}},          {"a/./b/.", {"a", "b"}},       {"/./a", {"/", "a"}},
      {"a/../b", {"a", "..", "b"}}, {"//a", {"/", "a"}},           {"", {}},
      {"a\\b", {"a\\b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::path_components(c.path), c.components) << c.path;
  }
}

TEST(PathEquality, ComparesComponentsByteForByte) {
  EXPECT_TRUE(sys::paths_equal("/x/a.pdf", "/x//a.pdf"));
  EXPECT_TRUE(sys::paths_equal("/x/./a.pdf", "/x/a.pdf"));
  EXPECT_TRUE(sys::paths_equal("/x/dir/", "/x/dir"));
  // Case is significant, since components are compared byte for byte.
  EXPECT_FALSE(sys::paths_equal("/X/a.pdf", "/x/a.pdf"));
  // ".." is not resolved, so these differ even though both name the same file on disk.
  EXPECT_FALSE(sys::paths_equal("/x/../x/a.pdf", "/x/a.pdf"));
  EXPECT_FALSE(sys::paths_equal("x/a.pdf", "/x/a.pdf"));
}

TEST(PathParts, NameStemExtensionParent) {
  struct Case {
    const char* path;
    std::optional<std::string> name, stem, ext;
    std::optional<std::string> parent;
  };
  // ".pdf" has no extension and is its own stem. A trailing dot gives an empty extension, which
  // differs from no extension. "/" and a final ".." have no name. A bare "a" has an empty parent,
  // while "/" has none.
  const Case cases[] = {
      {"/d/a.pdf", "a.pdf", "a", "pdf", "/d"},
      {"/d/a.tar.gz", "a.tar.gz", "a.tar", "gz", "/d"},
      {"/d/.pdf", ".pdf", ".pdf", std::nullopt, "/d"},
      {"/d/name.", "name.", "name", "", "/d"},
      {"/d/noext", "noext", "noext", std::nullopt, "/d"},
      {"/a.pdf", "a.pdf", "a", "pdf", "/"},
      {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"/d/..", std::nullopt, std::nullopt, std::nullopt, "/d"},
      {"a", "a", "a", std::nullopt, ""},
      {"x//y/./z/", "z", "z", std::nullopt, "x/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::file_name(c.path), c.name) << c.path;
    EXPECT_EQ(sys::file_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(sys::extension(c.path), c.ext) << c.path;
    auto parent = sys::parent(c.path);
    EXPECT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
    if (parent && c.parent) {
      EXPECT_EQ(parent->native(), *c.parent) << c.path;
    }
  }
}

TEST(PathWithin, ComparesWholeNames) {
  EXPECT_TRUE(sys::is_within("/docs/Ordra", "/docs/Ordra"));
  EXPECT_TRUE(sys::is_within("/docs/Ordra/a/b", "/docs/Ordra"));
  // Containment compares whole components, so "Ordra2" is not inside "Ordra" even though it starts
  // with it. A path counts as within itself.
  EXPECT_FALSE(sys::is_within("/docs/Ordra2/a", "/docs/Ordra"));
  EXPECT_FALSE(sys::is_within("/docs", "/docs/Ordra"));
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in, out;
  };
  // The three bytes that lossy_utf8 puts in place of each invalid piece.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"a\xE2\x82"
       "b",
       "a" + r + "b"},
      // A surrogate encoding: ED A0 is not a valid prefix, so each byte is replaced.
      {"\xED\xA0\x80", r + r + r},
      // Overlong encodings are not valid prefixes either.
      {"\xC0\xAF", r + r},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", r},
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::lossy_utf8(c.in), c.out);
    // lossy_utf8 changes its input exactly when the input is invalid, so each case also checks
    // is_valid_utf8 against whether the output equals the input.
    EXPECT_EQ(sys::is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
