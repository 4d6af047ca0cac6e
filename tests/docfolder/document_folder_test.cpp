// document_folder and resolve, in a temporary user's folders, with links that try to lead out
// of the document folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "docfolder/folder.h"
#include "docfolder/resolve.h"
#include "local_app.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::LocalApp;

// Paths below dir, relative to it. Folder links are not descended into, since
// recursive_directory_iterator does not follow them by default, so a link shows only under its own
// name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.insert(fs::relative(e.path(), dir).string());
  }
  return out;
}

// The target's path as the page path names it below the document folder.
sys::Result<sys::Path> resolved_path(const fw::AppRef& app, std::string_view page_path,
                                     bool create) {
  // Passes an error through unchanged, so tests compare only its text.
  auto target =
      docfolder::resolve(app, page_path, create ? docfolder::Create::Yes : docfolder::Create::No);
  if (!target) return tl::unexpected(target.error());
  return target->path();
}

void link(const fs::path& target, const fs::path& at) {
  // A relative target is stored as given and resolved later from the link's own folder.
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

TEST(DocumentFolder, MadeOnEveryUseAndCanonical) {
  LocalApp t;
  fs::path expected = t.user.document_folder();
  // The folder is missing before the first call, so document_folder itself must make it.
  ASSERT_FALSE(fs::exists(expected));
  auto base = docfolder::document_folder(t.ref());
  ASSERT_TRUE(base) << base.error().text();
  EXPECT_EQ(*base, fs::canonical(expected));
  EXPECT_TRUE(fs::is_directory(expected));
  // Deleted while the program runs: made again by the next use.
  fs::remove(expected);
  ASSERT_TRUE(docfolder::document_folder(t.ref()));
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST(DocumentFolder, ProfileFolderWithoutDocuments) {
  LocalApp t(false);
  auto base = docfolder::document_folder(t.ref());
  ASSERT_TRUE(base) << base.error().text();
  // With LocalApp built from false, the base is expected as Ordra directly under home.
  EXPECT_EQ(*base, fs::canonical(t.user.home / "Ordra"));
}

TEST(DocumentFolder, NoKnownFolder) {
  LocalApp t;
  t.host.folders = {};
  EXPECT_EQ(docfolder::document_folder(t.ref()).error().text(), "no Documents folder");
  // resolve reports the missing folder before it looks at the page path.
  EXPECT_EQ(resolved_path(t.ref(), "a.pdf", true).error().text(), "no Documents folder");
}

TEST(DocumentFolder, FileInTheWayAnswersSystemText) {
  LocalApp t;
  std::ofstream(t.user.document_folder()) << "x";
  // Error 17 is EEXIST: a file stands where the folder must be.
  EXPECT_EQ(docfolder::document_folder(t.ref()).error().text(), "File exists (os error 17)");
}

TEST(DocumentFolder, DocumentsThroughALinkIsCanonical) {
  LocalApp t;
  fs::path real = t.user.root.path() / "real-docs";
  fs::create_directories(real);
  fs::path docs_link = t.user.home / "docs-link";
  link(real, docs_link);
  t.host.folders.documents = docs_link;
  auto base = docfolder::document_folder(t.ref());
  ASSERT_TRUE(base) << base.error().text();
  // The base names the real folder, not the link, because it is canonical.
  EXPECT_EQ(*base, fs::canonical(real) / "Ordra");
}

TEST(Resolve, PlainPaths) {
  LocalApp t;
  auto base = *docfolder::document_folder(t.ref());
  fs::create_directories(base / "plans");
  // A backslash separates folders just like a slash.
  auto r = resolved_path(t.ref(), "plans\\a.pdf", false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, base / "plans" / "a.pdf");  // a missing target passes
  EXPECT_EQ(*resolved_path(t.ref(), "top.bin", false), base / "top.bin");
  EXPECT_EQ(resolved_path(t.ref(), "", false).error().text(), "bad path");
  EXPECT_EQ(resolved_path(t.ref(), "../x", true).error().text(), "bad path");
  // CON is refused too, though it is an ordinary name on this system.
  EXPECT_EQ(resolved_path(t.ref(), "CON", true).error().text(), "bad path");
}

TEST(Resolve, MissingFolderIsNotFoundWithoutCreateAndMadeWithIt) {
  LocalApp t;
  auto base = *docfolder::document_folder(t.ref());
  // Without create, a missing parent is "not found" and nothing is made, as checked next.
  EXPECT_EQ(resolved_path(t.ref(), "new/deeper/f.bin", false).error().text(), "not found");
  EXPECT_FALSE(fs::exists(base / "new"));
  auto r = resolved_path(t.ref(), "new/deeper/f.bin", true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, base / "new" / "deeper" / "f.bin");
  EXPECT_TRUE(fs::is_directory(base / "new" / "deeper"));
  // Create makes only the parent folders; the target file itself stays missing.
  EXPECT_FALSE(fs::exists(*r));
}

TEST(Resolve, FileWhereAFolderIsNeeded) {
  LocalApp t;
  auto base = *docfolder::document_folder(t.ref());
  std::ofstream(base / "f") << "x";
  // Making folder f meets the file: EEXIST. For f/y/x, going below f meets a file: ENOTDIR, error
  // 20.
  EXPECT_EQ(resolved_path(t.ref(), "f/x", true).error().text(), "File exists (os error 17)");
  EXPECT_EQ(resolved_path(t.ref(), "f/y/x", true).error().text(), "Not a directory (os error 20)");
}

struct Escapes : ::testing::Test {
  LocalApp t;
  // Members start in declaration order, so t is built before base uses it.
  fs::path base = *docfolder::document_folder(t.ref());
  fs::path outside = t.user.root.path() / "outside";
  std::set<std::string> outside_before;

  void SetUp() override {
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "secret.txt") << "secret";
    // The outside tree is recorded after setup, so TearDown proves no test made or removed
    // anything there.
    outside_before = names_in(outside);
  }
  void TearDown() override { EXPECT_EQ(names_in(outside), outside_before); }

  std::string resolve(const std::string& page_path, bool create) {
    auto r = resolved_path(t.ref(), page_path, create);
    // Success collapses to "ok" so that each case compares one string.
    return r ? "ok" : r.error().text();
  }
};

TEST_F(Escapes, LinkToAnOutsideFolder) {
  link(outside, base / "out");
  for (bool create : {false, true}) {
    EXPECT_EQ(resolve("out", create), "bad path");             // the link itself
    EXPECT_EQ(resolve("out/secret.txt", create), "bad path");  // an existing file through it
    EXPECT_EQ(resolve("out/sub", create), "bad path");         // an existing folder through it
    EXPECT_EQ(resolve("out/sub/new.bin", create), "bad path");
    EXPECT_EQ(resolve("out/new.bin", create), "bad path");
  }
  // A missing folder through it: "not found" without create, and "bad path" with create, which
  // makes nothing outside (checked in TearDown).
  EXPECT_EQ(resolve("out/missing/x.bin", false), "not found");
  // With create, making "missing" through the link would place a folder outside; it is refused
  // instead.
  EXPECT_EQ(resolve("out/missing/x.bin", true), "bad path");
  EXPECT_EQ(resolve("out/missing/deeper/x.bin", true), "bad path");
}

TEST_F(Escapes, RelativeLinkUpwards) {
  link("../../../outside", base / "up");
  // Proves the relative link really reaches outside, so the refusals below do not come from a
  // broken link.
  ASSERT_TRUE(fs::exists(base / "up" / "secret.txt"));
  EXPECT_EQ(resolve("up/secret.txt", false), "bad path");
  EXPECT_EQ(resolve("up/made/x.bin", true), "bad path");
}

TEST_F(Escapes, LinkToAnOutsideFileAsTarget) {
  link(outside / "secret.txt", base / "f.txt");
  EXPECT_EQ(resolve("f.txt", false), "bad path");
  EXPECT_EQ(resolve("f.txt", true), "bad path");
}

TEST_F(Escapes, DanglingLinkAsTarget) {
  link(outside / "not-yet.txt", base / "d.txt");
  // Creating through the dangling link would make the file outside.
  EXPECT_EQ(resolve("d.txt", true), "bad path");
}

TEST_F(Escapes, LinkAtDepth) {
  fs::create_directories(base / "a" / "b");
  link(outside, base / "a" / "b" / "c");
  EXPECT_EQ(resolve("a/b/c", false), "bad path");
  EXPECT_EQ(resolve("a/b/c/secret.txt", false), "bad path");
  EXPECT_EQ(resolve("a/b/c/sub/x", true), "bad path");
  EXPECT_EQ(resolve("a/b/c/d/e/x.bin", true), "bad path");
  // A link higher up leads through the deeper folders the same way.
  link(outside, base / "top");
  EXPECT_EQ(resolve("top/sub/x", false), "bad path");
}

TEST_F(Escapes, SiblingWithTheSameLeadingLetters) {
  // Ordra2's path text begins with the base's path text, yet it lies outside and must be refused.
  fs::path sibling = base.parent_path() / "Ordra2";
  fs::create_directories(sibling);
  std::ofstream(sibling / "x.txt") << "x";
  link(sibling, base / "sib");
  EXPECT_EQ(resolve("sib/x.txt", false), "bad path");
  EXPECT_EQ(resolve("sib/y.txt", true), "bad path");
  EXPECT_EQ(names_in(sibling), (std::set<std::string>{"x.txt"}));
}

TEST_F(Escapes, DanglingFolderLinkCreatesNothingOutside) {
  link(outside / "newdir", base / "dang");
  EXPECT_EQ(resolve("dang/x.bin", false), "not found");
  // With create, making dang as a folder fails with EEXIST: the link's own name already exists and
  // the dangling link is not followed, so newdir never appears.
  EXPECT_EQ(resolve("dang/x.bin", true), "File exists (os error 17)");
  EXPECT_EQ(resolve("dang/sub/x.bin", true), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(outside / "newdir"));
}

TEST_F(Escapes, LinksThatStayInsideAreFollowed) {
  fs::create_directories(base / "real");
  link(base / "real", base / "alias");  // absolute
  link("real", base / "rel-alias");     // relative
  // The answer keeps the link's name in the path rather than the real folder's name.
  EXPECT_EQ(*resolved_path(t.ref(), "alias/x.txt", false), base / "alias" / "x.txt");
  // The relative link is resolved from base, so "new" is made inside real.
  EXPECT_EQ(resolve("rel-alias/new/x.txt", true), "ok");
  EXPECT_TRUE(fs::is_directory(base / "real" / "new"));
  // Still, a link is never the target itself.
  EXPECT_EQ(resolve("alias", false), "bad path");
}

}  // namespace
