// The PDF commands called directly: exact answer texts, the read cap, the opener and the save
// dialog of the headless host.
#include <gtest/gtest.h>

#include "framework/command.h"
#include "pdffile/commands.h"
#include "pdffile/list_file.h"
#include "pdffile/lists.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::read_file;
using ordra::testing::TempDir;
using ordra::testing::TestApp;
using ordra::testing::write_file;
using Kind = fw::CommandReply::Kind;

// This flattens a reply into one comparable string: the kind, a space, then the JSON text, the raw
// bytes or the error text.
std::string answer(const fw::CommandReply& r) {
  switch (r.kind) {
    case Kind::Json:
      return "json " + r.text;
    case Kind::Raw:
      return "raw " + std::string(r.raw.view());
    case Kind::Error:
      // Error falls through to the final return, so every kind returns a string.
      break;
  }
  return "error " + r.text;
}

class PdfCommands : public ::testing::Test {
 protected:
  TempDir tmp;
  TestApp app{tmp.path() / "data"};
  fs::path dir = fs::canonical(tmp.path());
  fs::path plan = dir / "Plan.pdf";
  // A reference to the app's own registry, so the commands see what SetUp adds.
  pdffile::Opened& opened = app.opened();

  void SetUp() override {
    write_file(plan, "%PDF-1.7 0123456789");
    // Plan.pdf is registered as index 0 before every test.
    opened.add({plan});
  }
  // A call of the application, as the dispatcher hands it over.
  fw::CommandCall app_call() {
    fw::CommandCall call;
    call.app = app.ref();
    return call;
  }
};

TEST_F(PdfCommands, OpenedAnswersNameThenSize) {
  EXPECT_EQ(answer(pdffile::ordra_pdf_opened(opened, std::nullopt)),
            R"(json {"name":"Plan.pdf","size":19})");
  EXPECT_EQ(answer(pdffile::ordra_pdf_opened(opened, 1)), "json null");
  fs::remove(plan);
  EXPECT_EQ(answer(pdffile::ordra_pdf_opened(opened, 0)), "json null");
}

TEST_F(PdfCommands, ReadAnswersAtMost32MiBFromOneExactRead) {
  fs::path big = dir / "big.pdf";
  write_file(big, "head");
  fs::resize_file(big, 40u << 20);  // sparse
  auto n = opened.add({big}).front();
  fw::CommandCall call = app_call();
  // An unlimited length is capped at 32 MiB (33,554,432 bytes) even though the file holds 40 MiB.
  auto r = pdffile::ordra_pdf_read(call, opened, n, 0, UINT64_MAX);
  ASSERT_EQ(r.kind, Kind::Raw);
  EXPECT_EQ(r.raw.size(), 33'554'432u);
  EXPECT_EQ(r.raw.view().substr(0, 4), "head");
  // This starts 8 bytes before the end of the 40 MiB file, so 1000 asked bytes clip to 8.
  r = pdffile::ordra_pdf_read(call, opened, n, (40u << 20) - 8, 1000);
  EXPECT_EQ(r.raw.size(), 8u);
}

TEST_F(PdfCommands, ReadUsesTheAnswerChannelsMemory) {
  std::size_t asked = 0;
  fw::CommandCall call = app_call();
  // The second function lends the buffer for the raw answer, and the read must ask it for exactly
  // the bytes it returns.
  call.reply = fw::ReplyChannel([](fw::CommandReply) {},
                                [&](std::size_t n) {
                                  asked = n;
                                  return fw::Buffer::allocate(n);
                                });
  // Bytes 9 to 12 of "%PDF-1.7 0123456789" are "0123".
  auto r = pdffile::ordra_pdf_read(call, opened, 0, 9, 4);
  EXPECT_EQ(answer(r), "raw 0123");
  EXPECT_EQ(asked, 4u);
}

TEST_F(PdfCommands, ReadOfAFolderIsNotFound) {
  fs::create_directory(dir / "folder.pdf");
  auto n = opened.add({dir / "folder.pdf"}).front();
  // A folder registered under a .pdf name can be registered, but reading it fails.
  EXPECT_EQ(answer(pdffile::ordra_pdf_read(app_call(), opened, n, 0, 10)), "error not found");
}

TEST_F(PdfCommands, CopyAnswersIndexThenName) {
  EXPECT_EQ(answer(pdffile::ordra_pdf_copy(app.ref(), opened, std::nullopt)),
            R"(json {"n":1,"name":"Plan - Ordra.pdf"})");
  // The copy is registered at the next index as a path in the source's folder, and it is added to
  // the reserved outputs.
  EXPECT_EQ(opened.path(1).value(), dir / "Plan - Ordra.pdf");
  EXPECT_TRUE(pdffile::is_reserved_output(dir / "Plan - Ordra.pdf"));
  // A copy of an own output is the output itself.
  EXPECT_EQ(answer(pdffile::ordra_pdf_copy(app.ref(), opened, 1)),
            R"(json {"n":1,"name":"Plan - Ordra.pdf"})");
  EXPECT_EQ(opened.count(), 2u);
}

TEST_F(PdfCommands, CopyErrorsChangeNothing) {
  // An index past the end fails.
  EXPECT_EQ(answer(pdffile::ordra_pdf_copy(app.ref(), opened, 5)), "error no file");
  opened.add({"/"});
  // The root has no parent folder to put a copy in.
  EXPECT_EQ(answer(pdffile::ordra_pdf_copy(app.ref(), opened, 1)), "error no folder");
  opened.add({dir / ".."});
  // The path ends in "..", so there is no file name to build a copy name from.
  EXPECT_EQ(answer(pdffile::ordra_pdf_copy(app.ref(), opened, 2)), "error no name");
  // Plan plus the two added paths. None of the failed copies registered anything.
  EXPECT_EQ(opened.count(), 3u);
}

TEST_F(PdfCommands, RecentAnswersKeyNameSizeAt) {
  // 2001-09-09 01:46:40.123456789 UTC: whole milliseconds, fraction dropped.
  auto t = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(1'000'000'000'123'456'789LL)));
  fs::last_write_time(plan, std::chrono::time_point_cast<fs::file_time_type::duration>(t));
  pdffile::add_to_recent_list(app.ref(), {plan});
  EXPECT_EQ(answer(pdffile::ordra_pdf_recent(app.ref())),
            "json [{\"key\":\"" + pdffile::path_key(plan) +
                "\",\"name\":\"Plan.pdf\",\"size\":19,\"at\":1000000000123}]");
}

TEST_F(PdfCommands, SaveAsProposesTheWishedNameInTheSourceFolder) {
  app.host().queue_dialog_answers({(dir / "Out").string()});
  fw::CommandReply reply;
  // The reply comes through the channel, not as a return value, because the dialog answer is
  // handled later.
  pdffile::ordra_pdf_save_as(app.ref(), std::nullopt, "Final: v2",
                             fw::ReplyChannel([&](fw::CommandReply r) { reply = std::move(r); }));
  // Running the queued work delivers the dialog answer and fills reply.
  app.ref().drain();
  EXPECT_EQ(answer(reply), R"(json {"n":1,"name":"Out.pdf"})");
  auto events = app.host().take_events();
  ASSERT_EQ(events.size(), 1u);
  // The colon is dropped from "Final: v2" and .pdf is added.
  EXPECT_EQ(events[0].dump(),
            R"({"dialog":"save_file","title":"","text":"Final v2.pdf","folder":")" + dir.string() +
                "\"}");
  EXPECT_EQ(opened.path(1).value(), dir / "Out.pdf");
  EXPECT_TRUE(pdffile::is_reserved_output(dir / "Out.pdf"));
}

TEST_F(PdfCommands, RevealShowsTheFileOrOpensItsFolder) {
  EXPECT_EQ(answer(pdffile::ordra_pdf_reveal(app.ref(), opened, std::nullopt)), "json null");
  fs::remove(plan);
  EXPECT_EQ(answer(pdffile::ordra_pdf_reveal(app.ref(), opened, 0)), "json null");
  auto events = app.host().take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"opener":"reveal","target":")" + plan.string() + "\"}");
  EXPECT_EQ(events[1].dump(), R"({"opener":"open_path","target":")" + dir.string() + "\"}");
  // Its folder "gone" does not exist, so the reveal has no target.
  opened.add({dir / "gone" / "x.pdf"});
  EXPECT_EQ(answer(pdffile::ordra_pdf_reveal(app.ref(), opened, 1)), "error no folder");
  EXPECT_EQ(answer(pdffile::ordra_pdf_reveal(app.ref(), opened, 2)), "error no file");
  // The failed reveals queued no opener events.
  EXPECT_TRUE(app.host().take_events().empty());
}

TEST_F(PdfCommands, APathWithANulByteIsNoPdfFile) {
  // A foreign recent list may hold one; the system call would see only "{dir}/Plan.pdf".
  sys::Path nul(plan.string() + std::string("\0/x.pdf", 7));
  EXPECT_FALSE(pdffile::is_pdf_file(nul));
  pdffile::add_to_recent_list(app.ref(), {nul});
  // A path with a NUL byte is never treated as a PDF file, so the listed recent entry is left out.
  EXPECT_EQ(answer(pdffile::ordra_pdf_recent(app.ref())), "json []");
  // Reopening by the key of that entry finds no present file and answers null.
  EXPECT_EQ(answer(pdffile::ordra_pdf_reopen(app.ref(), opened, pdffile::path_key(nul))),
            "json null");
}

}  // namespace
