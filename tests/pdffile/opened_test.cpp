/*
 * Tests the registry of opened files together with the free path helpers around it. Opened gives
 * each distinct path an index in the order it first appears, compares paths by their components,
 * keeps letter case, and answers "no file" for any index it does not hold. The reserved-output set
 * is reached only through free functions rather than an object, and is tested for lookup by path
 * equality. is_pdf_file needs both a .pdf extension in any case and a regular file, reached
 * through symbolic links.
 */
#include "pdffile/opened.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "headless_client.h"

namespace {

using ordra::testing::TempDir;
using pdffile::Opened;

TEST(RegisterOpened, ReusesEqualEntriesAndAppendsNewOnes) {
  // The constructor registers "/d/a.pdf" as index 0, so the first path that add appends gets index
  // 1.
  Opened reg({"/d/a.pdf"});
  // add answers one index per input path, in input order.
  EXPECT_EQ(reg.add({"/d/b.pdf"}), (std::vector<std::uint64_t>{1}));
  // Equal by components: doubled separators and inner "." do not make a new entry.
  EXPECT_EQ(reg.add({"/d//a.pdf", "/d/./b.pdf"}), (std::vector<std::uint64_t>{0, 1}));
  // The two paths in the call above matched entries 0 and 1, so nothing was appended.
  EXPECT_EQ(reg.count(), 2u);
  // The same new path twice in one call is appended once.
  EXPECT_EQ(reg.add({"/d/c.pdf", "/d/c.pdf"}), (std::vector<std::uint64_t>{2, 2}));
  // Letter case in a folder name makes another path.
  EXPECT_EQ(reg.add({"/D/a.pdf"}), (std::vector<std::uint64_t>{3}));
  // The four entries are a, b, c and the capitalised "/D/a.pdf".
  EXPECT_EQ(reg.count(), 4u);
  // An empty input gives an empty answer and changes nothing.
  EXPECT_TRUE(reg.add({}).empty());
}

TEST(OpenedPath, AnswersEntryOrNoFile) {
  Opened empty;
  // With no index the first entry is meant, and an empty registry has none.
  EXPECT_EQ(empty.path(std::nullopt).error().text(), "no file");
  Opened reg({"/d/a.pdf", "/d/b.pdf"});
  EXPECT_EQ(reg.path(std::nullopt).value(), "/d/a.pdf");
  EXPECT_EQ(reg.path(1).value(), "/d/b.pdf");
  EXPECT_EQ(reg.path(2).error().text(), "no file");
  // An index at the top of the unsigned range is just another missing entry.
  EXPECT_EQ(reg.path(UINT64_MAX).error().text(), "no file");
}

TEST(IsPdfFile, NeedsThePdfExtensionAndAnExistingFile) {
  TempDir dir;
  auto touch = [&](const char* name) { std::ofstream(dir.path() / name) << "%PDF-"; };
  // Each file starts with "%PDF-", but only the name and file type decide the result.
  for (const char* name : {"a.pdf", "b.PDF", "c.Pdf", "d.pdf.txt", ".pdf", "e.pdff"}) touch(name);
  // A folder with a .pdf name must not count as a PDF file.
  ASSERT_EQ(::mkdir((dir.path() / "folder.pdf").c_str(), 0700), 0);
  // A working link to a.pdf counts as a PDF, while a link to a missing target does not.
  ASSERT_EQ(::symlink((dir.path() / "a.pdf").c_str(), (dir.path() / "link.pdf").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() / "gone").c_str(), (dir.path() / "broken.pdf").c_str()), 0);
  struct Case {
    const char* name;
    bool pdf;
  };
  // The extension check ignores letter case. A bare ".pdf" name, a second extension and "pdff" all
  // fail, as does a name that was never created.
  const Case cases[] = {{"a.pdf", true},       {"b.PDF", true},    {"c.Pdf", true},
                        {"d.pdf.txt", false},  {".pdf", false},    {"e.pdff", false},
                        {"folder.pdf", false}, {"link.pdf", true}, {"broken.pdf", false},
                        {"missing.pdf", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(pdffile::is_pdf_file(dir.path() / c.name), c.pdf) << c.name;
  }
}

TEST(ReservedOutputs, AreFoundByPathEquality) {
  EXPECT_FALSE(pdffile::is_reserved_output("/reserved/test/x.pdf"));
  pdffile::append_reserved_output("/reserved/test/x.pdf");
  // Doubled separators and an inner "." still find the path added above, but a change of case does
  // not.
  EXPECT_TRUE(pdffile::is_reserved_output("/reserved//test/./x.pdf"));
  EXPECT_FALSE(pdffile::is_reserved_output("/reserved/Test/x.pdf"));
  // Looked up by key: every writing of an equal path finds it, no other path does.
  pdffile::append_reserved_output("/reserved/k/1:a/b");
  pdffile::append_reserved_output("rel/./y.pdf");
  struct Case {
    const char* path;
    bool found;
  };
  // A trailing slash and a doubled leading separator still match, but ".." is not resolved. A
  // leading "./" or "/" makes a different path from "rel/y.pdf", and case still matters.
  const Case cases[] = {
      {"/reserved/k/1:a/b", true},  {"//reserved/k//1:a/./b/", true}, {"/reserved/k/1:a", false},
      {"/reserved/k/1/a/b", false}, {"/reserved/k/1:a/b/..", false},  {"reserved/k/1:a/b", false},
      {"rel/y.pdf", true},          {"./rel/y.pdf", false},           {"/rel/y.pdf", false},
      {"rel/y.PDF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pdffile::is_reserved_output(c.path), c.found) << c.path;
}

TEST(PathHelpers, ParentAndFileName) {
  // The root is the parent of a file directly under it, but the root itself has no parent.
  EXPECT_EQ(pdffile::parent_folder("/a.pdf").value(), "/");
  EXPECT_EQ(pdffile::parent_folder("/").error().text(), "no folder");
  // The root has no file name, so this gives an empty string and no error.
  EXPECT_EQ(pdffile::file_name_string("/"), "");
  // A byte that is not valid UTF-8 is replaced in the name instead of making the call fail.
  EXPECT_EQ(pdffile::file_name_string("/d/a\xFF.pdf"), "a\xEF\xBF\xBD.pdf");
  EXPECT_EQ(pdffile::optional_file_name(std::nullopt), std::nullopt);
  // A path ending in ".." has no file name.
  EXPECT_EQ(pdffile::optional_file_name(sys::Path("/d/..")), std::nullopt);
  EXPECT_EQ(pdffile::optional_file_name(sys::Path("/d/x.pdf")), "x.pdf");
  EXPECT_EQ(pdffile::no_free_name_error(), "no free name");
}

}  // namespace
