// The PDF arguments of the command line, through the real start-up on the headless host.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "headless_client.h"
#include "main/pdf_args.h"

namespace {

using nlohmann::json;
using ordra::testing::HeadlessClient;
using ordra::testing::TempDir;
using ordra::testing::UserFolders;
namespace fs = std::filesystem;

struct PdfFolder {
  TempDir dir;
  fs::path real;  // canonical form of dir
  PdfFolder() {
    real = fs::canonical(dir.path());
    for (const char* name : {"a.pdf", "b.pdf", "report.PDF", "report.Pdf", "report.pdf.txt"}) {
      std::ofstream(real / name) << "%PDF-1.7";
    }
    fs::create_directory(real / "plans.pdf");
    fs::create_directory(real / "sub");
    fs::create_symlink(real / "a.pdf", real / "sub" / "alias.pdf");
  }
};

std::uint64_t opened_count(HeadlessClient& c) {
  return c.call("ordra_pdf_count")["json"].get<std::uint64_t>();
}

TEST(CommandLinePdfs, AreRegisteredInArgumentOrder) {
  PdfFolder f;
  UserFolders user;
  struct Case {
    std::vector<std::string> args;
    std::size_t count;
  };
  const Case cases[] = {
      {{}, 0},
      {{"a.pdf"}, 1},
      {{"report.PDF", "report.Pdf", "report.pdf.txt", "plans.pdf", "missing.pdf", "--flag"}, 2},
      {{"a.pdf", (f.real / "a.pdf").string()}, 2},
  };
  for (const auto& c : cases) {
    HeadlessClient client(user, {f.real, c.args});
    EXPECT_EQ(opened_count(client), c.count);
  }
}

TEST(ArgWalk, SkipsTheProgramPathAndAnswersCanonicalPaths) {
  PdfFolder f;
  auto walk = [&](std::vector<std::string> args, std::string cwd) {
    return ordra::collect_pdfs(ordra::ArgWalk{std::move(args), 0, 1, std::move(cwd)});
  };
  // The first argument is never taken, even when it names a PDF.
  EXPECT_TRUE(walk({(f.real / "a.pdf").string()}, f.real.string()).empty());
  auto got = walk({"prog", "b.pdf", "a.pdf", "sub/alias.pdf", "sub/../a.pdf"}, f.real.string());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], f.real / "b.pdf");
  EXPECT_EQ(got[1], f.real / "a.pdf");
  // A link is registered under its target's final path.
  EXPECT_EQ(got[2], f.real / "a.pdf");
  EXPECT_EQ(got[3], f.real / "a.pdf");
  // Without a working folder a relative argument is tested unchanged.
  auto here = fs::current_path();
  fs::current_path(f.real);
  EXPECT_EQ(walk({"prog", "a.pdf"}, "").size(), 1u);
  fs::current_path(here);
  EXPECT_EQ(walk({"prog", (f.real / "a.pdf").string()}, "").size(), 1u);
  // An empty list and a list of only the program path.
  EXPECT_TRUE(walk({}, f.real.string()).empty());
}

TEST(ArgWalk, TestsInvalidTextUnderItsRepairedName) {
  PdfFolder f;
  std::ofstream(f.real / "bad\xEF\xBF\xBD.pdf") << "%PDF-";
  std::ofstream(f.real / "raw\xFF.pdf") << "%PDF-";
  auto got = ordra::collect_pdfs(
      ordra::ArgWalk{{"prog", "bad\xFF.pdf", "raw\xFF.pdf"}, 0, 1, f.real.string()});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], f.real / "bad\xEF\xBF\xBD.pdf");
}

TEST(SecondLaunch, RegistersPdfsAndCallsThePageWithTheirIndices) {
  PdfFolder f;
  UserFolders user;
  HeadlessClient c(user, {f.real, {"a.pdf"}});
  c.events();
  // Existing a.pdf keeps index 0; b.pdf is new; other arguments are passed over.
  EXPECT_EQ(c.request({{"second_launch",
                        {{"args", {"/usr/bin/ordra", "b.pdf", "plans.pdf", "a.pdf", "x.txt"}},
                         {"cwd", f.real.string()}}}}),
            json({{"ok", true}}));
  EXPECT_EQ(c.events(), (std::vector<json>{
                            {{"window", "unminimize"}},
                            {{"window", "show"}},
                            {{"window", "focus"}},
                            {{"eval", "window.__ordraPdfMore && window.__ordraPdfMore([1,0]);"}},
                        }));
  EXPECT_EQ(c.call("ordra_pdf_count")["json"], 2);
  // No PDF: the window still comes to the front, the page is not called.
  c.request({{"second_launch", {{"args", {"/usr/bin/ordra"}}, {"cwd", "/nonexistent"}}}});
  EXPECT_EQ(c.events().size(), 3u);
}

TEST(Exit, EndsTheDriverWithCodeZero) {
  UserFolders user;
  HeadlessClient c(user);
  EXPECT_EQ(c.request({{"exit", true}}), json({{"ok", true}}));
  EXPECT_EQ(c.finish(), 0);
}

}  // namespace
