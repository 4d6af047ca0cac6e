// The recent list and the PDF commands end to end: the real start-up, permission check and
// dispatcher on the headless driver, in temporary user folders.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "headless_client.h"
#include "sys/ascii.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ordra::testing::HeadlessClient;
using ordra::testing::read_file;
using ordra::testing::TempDir;
using ordra::testing::unbase64;
using ordra::testing::UserFolders;
using ordra::testing::write_file;

// One test's world: temporary user folders for the app's settings and lists, and a separate folder
// that holds the PDFs.
struct Files {
  UserFolders user;
  TempDir files;
  // The folder is canonical so its paths equal the strings the app answers with, such as the
  // "folder" of a dialog or an opener target.
  fs::path dir = fs::canonical(files.path());
  fs::path plan = dir / "Plan.pdf";
  // The app keeps its recent list and its list of written files in this folder.
  fs::path lists = user.data / ordra::settings::kBundleId;

  // Plan.pdf is 19 bytes: "%PDF-1.7" is 8, the space 1 and the ten digits 10.
  Files() { write_file(plan, "%PDF-1.7 0123456789"); }
  // The arguments are passed like files given on the command line, and each one is registered at
  // start-up.
  HeadlessClient start(std::vector<std::string> args) {
    return HeadlessClient(user, HeadlessClient::Options{dir, std::move(args)});
  }
  std::vector<std::string> recent_file() {
    return json::parse(read_file(lists / "recent-pdf.json")).get<std::vector<std::string>>();
  }
};

// This helper fails the test if the answer has no "json" number.
std::uint64_t count(HeadlessClient& c) {
  return c.call("ordra_pdf_count")["json"].get<std::uint64_t>();
}

TEST(PdfOpenedAndCount, AnswerTheRegisteredFiles) {
  Files s;
  {
    // Without file arguments nothing is registered: the count is 0, and the first entry is null
    // rather than an error.
    auto c = s.start({});
    EXPECT_EQ(c.call("ordra_pdf_count"), json({{"json", 0}}));
    EXPECT_EQ(c.call("ordra_pdf_opened"), json({{"json", nullptr}}));
  }
  auto c = s.start({s.plan.string()});
  // An explicit null n means the first entry, here index 0.
  EXPECT_EQ(c.call("ordra_pdf_opened", {{"n", nullptr}}),
            json({{"json", {{"name", "Plan.pdf"}, {"size", 19}}}}));
  // An index past the end answers null, not an error.
  EXPECT_EQ(c.call("ordra_pdf_opened", {{"n", 1}}), json({{"json", nullptr}}));
  fs::remove(s.plan);
  // A registered file that is gone from disk also answers null.
  EXPECT_EQ(c.call("ordra_pdf_opened", {{"n", 0}}), json({{"json", nullptr}}));
}

TEST(PdfRead, AnswersTheRangeClippedToTheFile) {
  Files s;
  auto c = s.start({s.plan.string()});
  struct Case {
    json args;
    std::string want;
  };
  // Every read is clipped to the 19 bytes. From 9, three bytes are "012". From 15, only "6789" is
  // left. At or past the end, and for a zero length, the answer is empty. A length of 2^40 gives
  // the whole file.
  const Case cases[] = {
      {{{"at", 0}, {"len", 4}}, "%PDF"},
      {{{"n", 0}, {"at", 9}, {"len", 3}}, "012"},
      {{{"at", 15}, {"len", 100}}, "6789"},
      {{{"at", 19}, {"len", 10}}, ""},
      {{{"at", 1000}, {"len", 10}}, ""},
      {{{"at", 0}, {"len", 0}}, ""},
      {{{"at", 0}, {"len", 1ull << 40}}, "%PDF-1.7 0123456789"},
  };
  for (const auto& k : cases) {
    auto r = c.call("ordra_pdf_read", k.args);
    ASSERT_TRUE(r.contains("raw")) << r.dump();
    EXPECT_EQ(unbase64(r["raw"]), k.want) << k.args.dump();
  }
  // A missing index is "no file", while a registered file that has vanished is "not found".
  EXPECT_EQ(c.call("ordra_pdf_read", {{"n", 1}, {"at", 0}, {"len", 1}}),
            json({{"error", "no file"}}));
  fs::remove(s.plan);
  EXPECT_EQ(c.call("ordra_pdf_read", {{"at", 0}, {"len", 1}}), json({{"error", "not found"}}));
}

TEST(PdfCopy, HandsOutFreeNamesOnceEach) {
  Files s;
  // The third candidate name is already on disk, so the third copy takes number 4 instead of 3.
  write_file(s.dir / "Plan - Ordra 3.pdf", "taken");
  auto c = s.start({s.plan.string()});
  const char* want[] = {"Plan - Ordra.pdf", "Plan - Ordra 2.pdf", "Plan - Ordra 4.pdf"};
  for (std::uint64_t i = 0; i < 3; ++i) {
    // Each copy is registered at once: indices 1, 2 and 3 after the source at 0.
    EXPECT_EQ(c.call("ordra_pdf_copy"), json({{"json", {{"n", i + 1}, {"name", want[i]}}}}));
  }
  // No file was made: a copy only reserves its name.
  EXPECT_FALSE(fs::exists(s.dir / "Plan - Ordra.pdf"));
  // A copy of an own output is that output.
  EXPECT_EQ(c.call("ordra_pdf_copy", {{"n", 2}}),
            json({{"json", {{"n", 2}, {"name", "Plan - Ordra 2.pdf"}}}}));
  // The source plus three reserved copies. Copying index 2 added nothing.
  EXPECT_EQ(count(c), 4u);
  EXPECT_EQ(c.call("ordra_pdf_copy", {{"n", 9}}), json({{"error", "no file"}}));
}

TEST(PdfCopy, AnswersNoFreeNameWhenAll999AreTaken) {
  Files s;
  // The bare name and numbers 2 to 999 are all taken, so no candidate name is left.
  write_file(s.dir / "Plan - Ordra.pdf", "");
  for (int i = 2; i <= 999; ++i)
    write_file(s.dir / ("Plan - Ordra " + std::to_string(i) + ".pdf"), "");
  auto c = s.start({s.plan.string()});
  EXPECT_EQ(c.call("ordra_pdf_copy"), json({{"error", "no free name"}}));
  // The failed copy registered nothing, so only the source remains.
  EXPECT_EQ(count(c), 1u);
}

TEST(PdfCopy, TreatsFilesOfTheWrittenListAsOwnOutputsInLaterRuns) {
  Files s;
  fs::create_directories(s.lists);
  // The list of written files names Plan.pdf itself, so at start-up the source already counts as
  // one of the app's own outputs.
  write_file(s.lists / "made-pdf.json", json::array({s.plan.string()}).dump());
  auto c = s.start({s.plan.string()});
  // A copy of an own output is that output, so the answer is the source's index 0 and name.
  EXPECT_EQ(c.call("ordra_pdf_copy"), json({{"json", {{"n", 0}, {"name", "Plan.pdf"}}}}));
  EXPECT_EQ(count(c), 1u);
}

// One save-as case: the path picked in the dialog, the expected answer, and the source index it is
// asked for.
struct SaveAsCase {
  const char* what;
  std::string pick;       // relative to the files folder
  std::string want_name;  // of the answer
  std::uint64_t want_n;
  std::uint64_t n = 0;  // the source
};

TEST(PdfSaveAs, ReplacesPicksThatAreNotOwnOutputs) {
  Files s;
  fs::create_directory(s.dir / "other");
  write_file(s.dir / "other" / "Other.pdf", "%PDF");
  // Other.pdf is index 1. Its first copy is reserved as index 2 before the cases run.
  auto c = s.start({s.plan.string(), (s.dir / "other" / "Other.pdf").string()});
  // Index 2: a copy reserved in this run, so an own output.
  ASSERT_EQ(c.call("ordra_pdf_copy", {{"n", 1}})["json"]["name"], "Other - Ordra.pdf");
  // The cases append indices 3 to 9 in order. Only the own-output case, which answers 2, appends
  // nothing. The last case asks for index 2 as the source and picks it, so it gets a copy of the
  // copy.
  const SaveAsCase cases[] = {
      {"a new name gets .pdf", "new", "new.pdf", 3},
      {"capital PDF stays", "Caps.PDF", "Caps.PDF", 4},
      {"another extension is replaced", "notes.txt", "notes.pdf", 5},
      {"the source becomes a free copy beside it", "Plan.pdf", "Plan - Ordra.pdf", 6},
      {"a registered foreign file becomes a copy in its folder", "other/Other.pdf",
       "Other - Ordra 2.pdf", 7},
      {"an own output is accepted under its index", "other/Other - Ordra.pdf", "Other - Ordra.pdf",
       2},
      {"the source written differently is still the source", "./Plan.pdf", "Plan - Ordra 2.pdf", 8},
      {"an own output never replaces itself", "other/Other - Ordra.pdf",
       "Other - Ordra - Ordra.pdf", 9, 2},
  };
  for (const auto& k : cases) {
    std::string pick = (s.dir.string() + "/") + k.pick;
    // This writes the source as "{dir}//./Plan.pdf", so only component equality can find it.
    if (k.pick.starts_with("./")) pick = s.dir.string() + "//" + k.pick;
    // The queued answer is what the headless save dialog returns for the next call.
    c.request({{"dialog", {pick}}});
    EXPECT_EQ(c.call("ordra_pdf_save_as", {{"n", k.n}}),
              json({{"json", {{"n", k.want_n}, {"name", k.want_name}}}}))
        << k.what;
  }
  // Indices 0 to 9: two start-up files, one copy and seven new answers.
  EXPECT_EQ(count(c), 10u);
  // Each answer was reserved: a copy of the last one is that file itself.
  EXPECT_EQ(c.call("ordra_pdf_copy", {{"n", 8}})["json"]["n"], 8);
}

TEST(PdfSaveAs, CancelledAnswersNullAndReservesNothing) {
  Files s;
  auto c = s.start({s.plan.string()});
  c.request({{"dialog", {nullptr}}});
  // The wish "Wish.pdf.pdf" is proposed as "Wish.pdf" in the source's folder, as the event below
  // shows.
  EXPECT_EQ(c.call("ordra_pdf_save_as", {{"name", "Wish.pdf.pdf"}}), json({{"json", nullptr}}));
  auto events = c.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json({{"dialog", "save_file"},
                             {"title", ""},
                             {"text", "Wish.pdf"},
                             {"folder", s.dir.string()}}));
  // A cancelled dialog registers nothing, and the free copy name stays unused.
  EXPECT_EQ(count(c), 1u);
  // Nothing was reserved: the first free copy name is still free.
  EXPECT_EQ(c.call("ordra_pdf_copy")["json"]["name"], "Plan - Ordra.pdf");
  // An unknown source index fails with "no file".
  EXPECT_EQ(c.call("ordra_pdf_save_as", {{"n", 5}}), json({{"error", "no file"}}));
}

TEST(PdfSaveAs, AsksBeforeTheExtensionRuleReplacesAFile) {
  Files s;
  write_file(s.dir / "report.pdf", "old");
  auto c = s.start({s.plan.string()});
  // "report" is picked without an extension, so .pdf is added and the name collides with the
  // existing report.pdf.
  const std::string picked = (s.dir / "report").string();
  const json question = {{"dialog", "warning"},
                         {"title",
                          "A file named \u201creport.pdf\u201d already exists.  Do you want to "
                          "replace it?"},
                         {"text", "The file already exists in \u201c" + s.dir.filename().string() +
                                      "\u201d.  Replacing it will overwrite its contents."},
                         {"buttons", {"Replace", "Cancel"}}};
  // "No": the dialog comes again, proposing the changed name; then cancelled.
  c.request({{"dialog", {picked, false, nullptr}}});
  EXPECT_EQ(c.call("ordra_pdf_save_as"), json({{"json", nullptr}}));
  auto events = c.events();
  // The events are the save dialog, the replace question, and a second save dialog proposing
  // "report.pdf".
  ASSERT_EQ(events.size(), 3u) << json(events).dump();
  EXPECT_EQ(events[1], question);
  EXPECT_EQ(events[2]["dialog"], "save_file");
  EXPECT_EQ(events[2]["text"], "report.pdf");
  EXPECT_EQ(count(c), 1u);
  // "Yes": that name is taken.
  c.request({{"dialog", {picked, true}}});
  // Index 1, since the earlier cancelled attempt registered nothing.
  EXPECT_EQ(c.call("ordra_pdf_save_as"), json({{"json", {{"n", 1}, {"name", "report.pdf"}}}}));
  // One save dialog and one warning.
  EXPECT_EQ(c.events().size(), 2u);
  // Without a file of the changed name, or when the picked name is kept, nothing more is asked.
  for (const std::string& pick : {(s.dir / "fresh").string(), (s.dir / "report.pdf").string()}) {
    c.request({{"dialog", {pick}}});
    EXPECT_TRUE(c.call("ordra_pdf_save_as").contains("json"));
    EXPECT_EQ(c.events().size(), 1u) << pick;
  }
  // Saving only reserves names and never writes, so the existing file keeps its contents.
  EXPECT_EQ(read_file(s.dir / "report.pdf"), "old");
}

TEST(PdfSaveAs, ProposesTheFreeCopyNameWithoutAUsableWish) {
  Files s;
  write_file(s.dir / "Plan - Ordra.pdf", "");
  auto c = s.start({s.plan.string()});
  c.request({{"dialog", {nullptr}}});
  // The wish " \t/ " leaves no usable name. The proposal falls back to the first free copy name,
  // which is number 2 because "Plan - Ordra.pdf" exists.
  EXPECT_EQ(c.call("ordra_pdf_save_as", {{"name", " \t/ "}}), json({{"json", nullptr}}));
  EXPECT_EQ(c.events().at(0)["text"], "Plan - Ordra 2.pdf");
}

TEST(PdfReveal, ShowsTheFileOrOpensItsFolder) {
  Files s;
  fs::create_directory(s.dir / "sub");
  write_file(s.dir / "sub" / "Gone.pdf", "%PDF");
  auto c = s.start({s.plan.string(), (s.dir / "sub" / "Gone.pdf").string()});
  // An existing file is shown with a "reveal" event. Once it is removed, its folder is opened
  // instead.
  EXPECT_EQ(c.call("ordra_pdf_reveal"), json({{"json", nullptr}}));
  fs::remove(s.plan);
  EXPECT_EQ(c.call("ordra_pdf_reveal", {{"n", 0}}), json({{"json", nullptr}}));
  fs::remove_all(s.dir / "sub");
  // With both the file and its folder gone there is nothing to show, so the answer is "no folder".
  EXPECT_EQ(c.call("ordra_pdf_reveal", {{"n", 1}}), json({{"error", "no folder"}}));
  EXPECT_EQ(c.call("ordra_pdf_reveal", {{"n", 2}}), json({{"error", "no file"}}));
  // Only the two successful calls produced events, and the errors produced none.
  EXPECT_EQ(c.events(), (std::vector<json>{{{"opener", "reveal"}, {"target", s.plan.string()}},
                                           {{"opener", "open_path"}, {"target", s.dir.string()}}}));
}

TEST(PdfRecent, ListsPresentPdfsAndLeavesTheFileAlone) {
  Files s;
  auto c = s.start({});
  // Without a recent list the answer is an empty array, and reading it does not create the file.
  EXPECT_EQ(c.call("ordra_pdf_recent"), json({{"json", json::array()}}));
  EXPECT_FALSE(fs::exists(s.lists / "recent-pdf.json"));

  fs::create_directory(s.dir / "folder.pdf");
  write_file(s.dir / "notes.txt", "x");
  write_file(s.dir / "Old.pdf", "%PDF");
  // 1960-01-01 00:00:00 UTC: a time before 1970 leaves the entry out.
  auto before_1970 = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{-315'619'200}});
  fs::last_write_time(s.dir / "Old.pdf",
                      std::chrono::time_point_cast<fs::file_time_type::duration>(before_1970));
  // Only Plan.pdf qualifies. The others are a missing file, a folder, a file without the .pdf
  // extension, and a PDF dated before 1970.
  std::vector<std::string> entries{(s.dir / "gone.pdf").string(), (s.dir / "folder.pdf").string(),
                                   (s.dir / "notes.txt").string(), (s.dir / "Old.pdf").string(),
                                   s.plan.string()};
  fs::create_directories(s.lists);
  const std::string text = json(entries).dump();
  write_file(s.lists / "recent-pdf.json", text);
  auto r = c.call("ordra_pdf_recent")["json"];
  ASSERT_EQ(r.size(), 1u) << r.dump();
  EXPECT_EQ(r[0]["name"], "Plan.pdf");
  EXPECT_EQ(r[0]["size"], 19);
  // Entries that were left out of the answer are not removed from the file.
  EXPECT_EQ(read_file(s.lists / "recent-pdf.json"), text);
}

TEST(PdfReopen, RegistersAPresentEntryAndMovesItToTheFront) {
  Files s;
  write_file(s.dir / "Second.pdf", "%PDF");
  auto c = s.start({(s.dir / "Second.pdf").string()});
  fs::create_directories(s.lists);
  write_file(s.lists / "recent-pdf.json",
             json::array({(s.dir / "gone.pdf").string(), s.plan.string()}).dump());
  // gone.pdf is left out of the answer, so entry 0 is Plan.pdf.
  std::string key = c.call("ordra_pdf_recent")["json"][0]["key"];

  // Second.pdf holds index 0, so the reopened Plan.pdf becomes 1, and the recent file now lists it
  // first.
  EXPECT_EQ(c.call("ordra_pdf_reopen", {{"rec", key}}), json({{"json", 1}}));
  EXPECT_EQ(s.recent_file(),
            (std::vector<std::string>{s.plan.string(), (s.dir / "gone.pdf").string()}));
  EXPECT_EQ(c.call("ordra_pdf_reopen", {{"rec", key}}), json({{"json", 1}}));
  // Reopening an already registered path answers its old index and appends nothing.
  EXPECT_EQ(count(c), 2u);

  std::string upper = key;
  for (auto& ch : upper) ch = sys::to_upper(ch);
  // Keys are compared exactly, so an upper-cased key finds no entry.
  EXPECT_EQ(c.call("ordra_pdf_reopen", {{"rec", upper}}), json({{"json", nullptr}}));
  // A moved file is gone from its recorded place.
  fs::rename(s.plan, s.dir / "Moved.pdf");
  const std::string before = read_file(s.lists / "recent-pdf.json");
  EXPECT_EQ(c.call("ordra_pdf_reopen", {{"rec", key}}), json({{"json", nullptr}}));
  // A failed reopen leaves the recent list as it was.
  EXPECT_EQ(read_file(s.lists / "recent-pdf.json"), before);
  EXPECT_EQ(count(c), 2u);
  // Without "rec" the call is an error, not a null answer.
  EXPECT_TRUE(c.call("ordra_pdf_reopen", json::object()).contains("error"));
}

}  // namespace
