// Free copy names and the names of the save dialog.
#include <gtest/gtest.h>

#include "headless_client.h"
#include "pdffile/free_copy_path.h"
#include "pdffile/opened.h"
#include "pdffile/save_name.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::TempDir;
using ordra::testing::write_file;

TEST(CopyName, NumbersFromTheSecondCandidate) {
  EXPECT_EQ(pdffile::copy_name("Plan", 1), "Plan - Ordra.pdf");
  EXPECT_EQ(pdffile::copy_name("Plan", 2), "Plan - Ordra 2.pdf");
  EXPECT_EQ(pdffile::copy_name("a.tar", 999), "a.tar - Ordra 999.pdf");
}

TEST(FreeCopyPath, SkipsFilesFoldersLinksAndReservationsUpTo999) {
  TempDir dir;
  const fs::path& d = dir.path();
  EXPECT_EQ(pdffile::free_copy_path(d, "Plan"), d / "Plan - Ordra.pdf");
  write_file(d / "Plan - Ordra.pdf", "x");
  EXPECT_EQ(pdffile::free_copy_path(d, "Plan"), d / "Plan - Ordra 2.pdf");
  fs::create_directory(d / "Plan - Ordra 2.pdf");
  pdffile::append_reserved_output(d / "Plan - Ordra 3.pdf");
  // A broken link reads no metadata, so it counts as free.
  fs::create_symlink(d / "gone", d / "Plan - Ordra 4.pdf");
  EXPECT_EQ(pdffile::free_copy_path(d, "Plan"), d / "Plan - Ordra 4.pdf");
  // Nothing was created or reserved by the search.
  EXPECT_FALSE(pdffile::is_reserved_output(d / "Plan - Ordra 4.pdf"));

  for (unsigned i = 4; i <= 998; ++i) write_file(d / pdffile::copy_name("Plan", i), "");
  EXPECT_EQ(pdffile::free_copy_path(d, "Plan"), d / "Plan - Ordra 999.pdf");
  write_file(d / "Plan - Ordra 999.pdf", "");
  EXPECT_EQ(pdffile::free_copy_path(d, "Plan"), std::nullopt);
  // Candidate 1000 is never tried.
  EXPECT_FALSE(fs::exists(d / "Plan - Ordra 1000.pdf"));
  EXPECT_EQ(pdffile::free_copy_path(d, "Other"), d / "Other - Ordra.pdf");
}

TEST(CleanWishedName, DropsForbiddenCharactersBlanksAndPdfEndings) {
  struct Case {
    std::string wish, want;
  };
  const Case cases[] = {
      {"a/b:c", "abc"},
      {"x.pdf.pdf", "x"},
      {"X.PDF", "X.PDF"},
      {"   ", ""},
      {"a.pdf .pdf", "a.pdf"},  // the endings are removed once, between the two trims
      {" \xC2\xA0Plan\t\xE3\x80\x80", "Plan"},  // NBSP and ideographic space are white space
      {"\\/:*?\"<>|", ""},
      {"a\x01"
       "b\x7f"
       "c\xC2\x85"
       "d\xC2\x9F"
       "e",
       "abcde"},  // C0, DEL and C1 controls
      {"Bericht \xC3\xBC"
       "ber",
       "Bericht \xC3\xBC"
       "ber"},
      {"in ner", "in ner"},
      {".pdf", ""},
      {"a. pdf", "a. pdf"},
      // Four-byte characters are kept whole; a byte that is not UTF-8 becomes U+FFFD first.
      {"\xF0\x9F\x93\x84 Plan\xE2\x80\x83", "\xF0\x9F\x93\x84 Plan"},
      {"\xFFz\xC3", "\xEF\xBF\xBDz\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdffile::clean_wished_name(c.wish), c.want) << c.wish;
}

TEST(DefaultSaveName, UsesTheWishOrAFreeCopyName) {
  TempDir dir;
  const fs::path& d = dir.path();
  EXPECT_EQ(pdffile::default_save_name("a/b:c", d, "Plan"), "abc.pdf");
  EXPECT_EQ(pdffile::default_save_name("X.PDF", d, "Plan"), "X.PDF.pdf");
  EXPECT_EQ(pdffile::default_save_name(std::nullopt, d, "Plan"), "Plan - Ordra.pdf");
  write_file(d / "Plan - Ordra.pdf", "");
  EXPECT_EQ(pdffile::default_save_name(" \t", d, "Plan"), "Plan - Ordra 2.pdf");
  // With no free name, the first candidate's name is still proposed.
  for (unsigned i = 2; i <= 999; ++i) write_file(d / pdffile::copy_name("Plan", i), "");
  EXPECT_EQ(pdffile::default_save_name(std::nullopt, d, "Plan"), "Plan - Ordra.pdf");
}

TEST(WithPdfExtension, KeepsPdfInAnyCaseAndReplacesOtherwise) {
  struct Case {
    const char* picked;
    const char* want;
  };
  const Case cases[] = {
      {"/d/out.pdf", "/d/out.pdf"},  {"/d/out.PDF", "/d/out.PDF"},
      {"/d/out.pDf", "/d/out.pDf"},  {"/d/out", "/d/out.pdf"},
      {"/d/out.txt", "/d/out.pdf"},  {"/d/a.b.txt", "/d/a.b.pdf"},
      {"/d/out.", "/d/out.pdf"},     {"/d/.pdf", "/d/.pdf.pdf"},
      {"/d/out.pdff", "/d/out.pdf"}, {"/d//x/out.txt", "/d//x/out.pdf"},
      {"/d/out.txt/", "/d/out.pdf"}, {"rel.txt", "rel.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pdffile::with_pdf_extension(c.picked).native(), c.want) << c.picked;
  }
}

}  // namespace
