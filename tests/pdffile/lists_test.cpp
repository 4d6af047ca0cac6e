// The recent and written-PDF list files: their text, ordering, caps, damaged files and the
// atomic rewrite.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "pdffile/list_file.h"
#include "pdffile/lists.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::read_file;
using ordra::testing::TempDir;
using ordra::testing::TestApp;
using ordra::testing::write_file;
using Paths = std::vector<sys::Path>;

// Builds count paths in order, e.g. numbered(3, "/d/") gives /d/0.pdf, /d/1.pdf, /d/2.pdf.
Paths numbered(int count, const std::string& prefix) {
  Paths out;
  for (int i = 0; i < count; ++i) out.emplace_back(prefix + std::to_string(i) + ".pdf");
  return out;
}

TEST(PutInFront, OrdersRemovesEqualEntriesAndCaps) {
  struct Case {
    const char* what;
    Paths list, front;
    std::size_t cap;
    Paths want;
  };
  // Forty paths, their first thirty, and new followed by the first 29 are built ahead so the cap
  // cases compare whole lists.
  Paths forty = numbered(40, "/d/");
  Paths thirty(forty.begin(), forty.begin() + 30);
  Paths new_then_29{"/d/new.pdf"};
  new_then_29.insert(new_then_29.end(), forty.begin(), forty.begin() + 29);
  // Paths equal after normalising double slashes and dots count as one entry and the given writing
  // wins; letter case is not folded; the cap drops entries from the end.
  const Case cases[] = {
      {"given order, followed by the rest", {"/B", "/C"}, {"/A", "/B"}, 30, {"/A", "/B", "/C"}},
      {"every equal copy removed", {"/A", "/B", "/C", "/C"}, {"/C"}, 30, {"/C", "/A", "/B"}},
      {"the newer writing replaces an equal entry",
       {"/x/a.pdf", "/y.pdf"},
       {"/x//./a.pdf"},
       30,
       {"/x//./a.pdf", "/y.pdf"}},
      {"letter case makes another path", {"/x/a.pdf"}, {"/X/a.pdf"}, 30, {"/X/a.pdf", "/x/a.pdf"}},
      {"equal given paths keep the first writing", {}, {"/x/a.pdf", "/x//a.pdf"}, 30, {"/x/a.pdf"}},
      {"nothing given only cuts", forty, {}, 30, thirty},
      {"a full list drops its last entry", thirty, {"/d/new.pdf"}, 30, new_then_29},
  };
  for (const auto& c : cases) {
    Paths list = c.list;
    // put_in_front edits the list in place.
    pdffile::put_in_front(list, c.front, c.cap);
    EXPECT_EQ(list, c.want) << c.what;
  }
}

TEST(ParsePathList, AcceptsOnlyAnArrayOfStrings) {
  struct Case {
    std::string text;
    std::optional<Paths> want;
  };
  // Only a strict JSON array of strings parses: JSON white space around it is allowed, but not a
  // vertical tab, a byte-order mark, comments, a trailing comma or trailing content; escapes
  // decode to UTF-8; non-UTF-8 bytes and lone surrogates fail the whole list.
  const Case cases[] = {
      {R"(["/a.pdf","/b.pdf"])", Paths{"/a.pdf", "/b.pdf"}},
      {" \t\r\n[ \"/a.pdf\" ]\n ", Paths{"/a.pdf"}},
      {"[]", Paths{}},
      {R"(["C:\\x\\a.pdf","tab\there","\u00e9"])", Paths{"C:\\x\\a.pdf", "tab\there", "\xC3\xA9"}},
      {"\xEF\xBB\xBF[\"/a.pdf\"]", std::nullopt},  // byte-order mark
      {R"(["/a.pdf",1])", std::nullopt},
      {R"(["/a.pdf",null])", std::nullopt},
      {R"([["/a.pdf"]])", std::nullopt},
      {R"({"a":"/a.pdf"})", std::nullopt},
      {R"("/a.pdf")", std::nullopt},
      {"", std::nullopt},
      {"[\"/a.pdf\",]", std::nullopt},
      {"[\"/a.pdf\"] []", std::nullopt},
      {"[\"/a.pdf\"", std::nullopt},
      {"\v[]", std::nullopt},
      {"[\"/a\xFF.pdf\"]", std::nullopt},  // not UTF-8
      {"[\"\\ud800\"]", std::nullopt},     // lone surrogate
      {"/* c */ []", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdffile::parse_path_list(c.text), c.want) << c.text;
}

TEST(EncodePathList, WritesCompactJsonWithStandardEscapes) {
  EXPECT_EQ(pdffile::encode_path_list({}), "[]");
  EXPECT_EQ(pdffile::encode_path_list({"/a.pdf", "/b c/d.pdf"}), R"(["/a.pdf","/b c/d.pdf"])");
  EXPECT_EQ(pdffile::encode_path_list({"q\"b\\s\b\f\n\r\t\x01\x1f\x7f/\xC3\xA9"}),
            "[\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xC3\xA9\"]");
  // One path that is not UTF-8 fails the whole encoding; that entry is not simply dropped.
  EXPECT_EQ(pdffile::encode_path_list({"/ok.pdf", "/bad\xFF.pdf"}), std::nullopt);
  // What is written reads back unchanged.
  Paths odd{"/x/\"quoted\".pdf", "/x/back\\slash.pdf", std::string("/x/nul\0.pdf", 11),
            "/\x1b.pdf"};
  // The round trip includes an embedded NUL, which must come back inside its path.
  EXPECT_EQ(pdffile::parse_path_list(*pdffile::encode_path_list(odd)), odd);
}

TEST(PathKey, IsFnv1aOfThePathText) {
  // Known FNV-1a 64 values.
  EXPECT_EQ(pdffile::path_key(""), "cbf29ce484222325");
  EXPECT_EQ(pdffile::path_key("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(pdffile::path_key("foobar"), "85944171f73967e8");
  // A key is 16 lower-case hex digits of a hash of the path text as written, with no normalising.
  std::string key = pdffile::path_key("/home/u/Plan.pdf");
  EXPECT_EQ(key, pdffile::path_key(sys::Path("/home/u/Plan.pdf")));
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Equal paths written differently have different keys.
  EXPECT_NE(key, pdffile::path_key("/home//u/Plan.pdf"));
  // Invalid bytes are hashed as their U+FFFD text.
  EXPECT_EQ(pdffile::path_key("/a\xFF"), pdffile::path_key("/a\xEF\xBF\xBD"));
}

// Each test gets an app whose data folder lies inside a fresh temporary folder; the list folder is
// not created until a write.
class ListFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  TestApp app{data};
  fs::path folder = data / "test.ordra.lists";
  fs::path recent = folder / "recent-pdf.json";
  fs::path made = folder / "made-pdf.json";

  // Fails the test through value() when the recent file does not parse.
  Paths recent_on_disk() { return pdffile::parse_path_list(read_file(recent)).value(); }
  // Sorted names of everything in the list folder, to show that no work file or extra file
  // remains.
  std::vector<std::string> folder_names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ListFiles, ListPathsLieInTheEditionDataFolder) {
  EXPECT_EQ(pdffile::recent_list_path(app.ref()), recent);
  EXPECT_EQ(pdffile::made_list_path(app.ref()), made);
}

TEST_F(ListFiles, AnAddWithNoPathCreatesTheFolderAndAnEmptyList) {
  // The data folder does not exist yet, so the add must create the whole chain of folders.
  ASSERT_FALSE(fs::exists(data));
  pdffile::add_to_recent_list(app.ref(), {});
  EXPECT_EQ(read_file(recent), "[]");
  // Only the list remains; no work file is left next to it.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"recent-pdf.json"}));
}

TEST_F(ListFiles, RecentAddsPutPathsInFrontAndCutTo30) {
  pdffile::add_to_recent_list(app.ref(), {"/d/B.pdf", "/d/C.pdf"});
  // /d//B.pdf equals the earlier /d/B.pdf, so it replaces that entry at its new front position, in
  // the new writing.
  pdffile::add_to_recent_list(app.ref(), {"/d/A.pdf", "/d//B.pdf"});
  EXPECT_EQ(read_file(recent), R"(["/d/A.pdf","/d//B.pdf","/d/C.pdf"])");

  fs::create_directories(folder);
  // A 40-entry file written directly is cut to its first 30 by the next add, even an add of
  // nothing.
  write_file(recent, *pdffile::encode_path_list(numbered(40, "/old/")));
  pdffile::add_to_recent_list(app.ref(), {});
  EXPECT_EQ(recent_on_disk(), numbered(30, "/old/"));
}

TEST_F(ListFiles, AddsAtTheSameTimeKeepEveryEntry) {
  // Eight callers, three adds each: every path must be on the list afterwards.
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (const auto& p : numbered(3, "/t" + std::to_string(t) + "/"))
        pdffile::add_to_recent_list(app.ref(), {p});
    });
  }
  for (auto& c : callers) c.join();
  // The 24 distinct paths fit under the cap of 30, so a missing one means an add was lost; order
  // is not checked, hence both sorts.
  auto on_disk = recent_on_disk();
  std::sort(on_disk.begin(), on_disk.end());
  Paths want;
  for (int t = 0; t < 8; ++t) {
    auto some = numbered(3, "/t" + std::to_string(t) + "/");
    want.insert(want.end(), some.begin(), some.end());
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(on_disk, want);
}

TEST_F(ListFiles, DamagedOrForeignListsReadAsEmptyAndAreReplaced) {
  fs::create_directories(folder);
  // Each damaged content reads as empty, and the next add writes a fresh list holding only the new
  // path, discarding the damaged text.
  for (std::string bad : {"not json", "{\"a\":1}", "[\"/x.pdf\",2]", "\xEF\xBB\xBF[\"/x.pdf\"]",
                          "[\"/x.pdf\",null]", "[\"/x.pdf\""}) {
    write_file(recent, bad);
    EXPECT_TRUE(pdffile::load_recent_list(app.ref()).empty()) << bad;
    pdffile::add_to_recent_list(app.ref(), {"/d/new.pdf"});
    EXPECT_EQ(read_file(recent), R"(["/d/new.pdf"])") << bad;
  }
  // A folder standing where the file should be is an unreadable list.
  fs::remove(recent);
  fs::create_directory(recent);
  EXPECT_TRUE(pdffile::load_recent_list(app.ref()).empty());
}

TEST_F(ListFiles, APathThatIsNotTextNeverReachesTheFile) {
  pdffile::add_to_recent_list(app.ref(), {"/d/a.pdf"});
  // A path that cannot be encoded leaves the file as it was; the earlier entry is not lost.
  pdffile::add_to_recent_list(app.ref(), {"/d/bad\xFF.pdf"});
  EXPECT_EQ(read_file(recent), R"(["/d/a.pdf"])");

  TempDir out;
  fs::path bad = out.path() / "x\xFF.pdf";
  // Even a reserved output stays off the made list when its name is not UTF-8, and the file is not
  // created.
  pdffile::append_reserved_output(bad);
  pdffile::add_to_made_list(app.ref(), bad);
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(ListFiles, MadeListRecordsOnlyReservedOutputs) {
  TempDir out;
  fs::path mine = out.path() / "mine.pdf", other = out.path() / "other.pdf";
  // An output that was never reserved is not recorded and creates no file.
  pdffile::add_to_made_list(app.ref(), other);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(pdffile::is_own_output(app.ref(), other));

  pdffile::append_reserved_output(mine);
  pdffile::add_to_made_list(app.ref(), mine);
  // The same path given as a string is recognised as already listed.
  pdffile::add_to_made_list(app.ref(), mine.string());  // no second entry
  EXPECT_EQ(read_file(made), "[\"" + mine.string() + "\"]");
}

TEST_F(ListFiles, OwnOutputsAreReservedOrListedInTheMadeFile) {
  TempDir out;
  fs::path reserved = out.path() / "reserved.pdf", listed = out.path() / "listed.pdf";
  pdffile::append_reserved_output(reserved);
  fs::create_directories(folder);
  write_file(made, *pdffile::encode_path_list({listed}));

  EXPECT_TRUE(pdffile::is_own_output(app.ref(), reserved));
  EXPECT_TRUE(pdffile::is_own_output(app.ref(), listed));
  // A listed path matches after its double slash is normalised, but not with a different letter
  // case.
  EXPECT_TRUE(pdffile::is_own_output(app.ref(), out.path().string() + "//listed.pdf"));
  EXPECT_FALSE(pdffile::is_own_output(app.ref(), out.path() / "Listed.pdf"));
  // Read afresh at every call: a damaged file forgets the outputs of earlier runs.
  write_file(made, "[\"" + listed.string() + "\"");
  EXPECT_FALSE(pdffile::is_own_output(app.ref(), listed));
  EXPECT_TRUE(pdffile::is_own_output(app.ref(), reserved));
}

// With 500 entries already, the new one goes first and /old/499.pdf drops off the end.
TEST_F(ListFiles, MadeListIsCutTo500) {
  TempDir out;
  fs::create_directories(folder);
  write_file(made, *pdffile::encode_path_list(numbered(500, "/old/")));
  fs::path mine = out.path() / "mine.pdf";
  pdffile::append_reserved_output(mine);
  pdffile::add_to_made_list(app.ref(), mine);
  auto list = pdffile::parse_path_list(read_file(made)).value();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front(), mine);
  EXPECT_EQ(list.back(), "/old/498.pdf");
}

// A write that fails half-way (here: the file-size limit, as on a full disk) must leave the
// old list whole, and no work file behind.
TEST_F(ListFiles, AFailedRewriteLeavesTheOldListIntact) {
  pdffile::add_to_recent_list(app.ref(), {"/d/old.pdf"});
  const std::string before = read_file(recent);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child only, the file-size limit drops to 40 bytes and SIGXFSZ is ignored, so the
  // oversized write fails with an error instead of ending the process; exit 2 marks a failed
  // setrlimit.
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{40, 40};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    pdffile::add_to_recent_list(app.ref(), {sys::Path("/d/" + std::string(200, 'n') + ".pdf")});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Exit 0 shows the add returned normally although its write failed.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(recent), before);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"recent-pdf.json"}));
  // The same add succeeds without the limit.
  pdffile::add_to_recent_list(app.ref(), {"/d/next.pdf"});
  EXPECT_EQ(recent_on_disk(), (Paths{"/d/next.pdf", "/d/old.pdf"}));
}

// A run killed between naming a list's work file and renaming it over the list leaves the work
// file: the next list write removes it, and only names of exactly that form.
TEST_F(ListFiles, AListWriteRemovesWorkFilesAKilledRunLeft) {
  fs::create_directories(folder);
  write_file(tmp.path() / "elsewhere", "keep");
  const std::vector<std::string> leftovers = {"made-pdf.json.0123456789ab",
                                              "recent-pdf.json.ffffffffffff"};
  // A leftover is the list's file name, a dot and exactly 12 lower-case hexadecimal digits; every
  // name below breaks that form in one way and is kept.
  const std::vector<std::string> kept = {
      "made-pdf.json.0123456789AB",   // capitals
      "made-pdf.json.0123456789a",    // 11 digits
      "made-pdf.json.0123456789abc",  // 13 digits
      "made-pdf.json-0123456789ab",   // no dot
      "made-pdf.json.0123456789ag",   // not hexadecimal
      "notes.json.0123456789ab",      // another file's
  };
  for (const auto& name : leftovers) write_file(folder / name, "[\"/d/half.pdf\"]");
  for (const auto& name : kept) write_file(folder / name, "user's");
  // A folder and a link of the leftover form are not regular files and survive; the link's target
  // is checked to be untouched.
  fs::create_directory(folder / "made-pdf.json.aaaaaaaaaaaa");
  fs::create_symlink(tmp.path() / "elsewhere", folder / "made-pdf.json.bbbbbbbbbbbb");
  pdffile::add_to_recent_list(app.ref(), {"/d/a.pdf"});
  std::vector<std::string> want = kept;
  want.insert(want.end(),
              {"made-pdf.json.aaaaaaaaaaaa", "made-pdf.json.bbbbbbbbbbbb", "recent-pdf.json"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(folder_names(), want);
  EXPECT_EQ(read_file(tmp.path() / "elsewhere"), "keep");
  EXPECT_EQ(recent_on_disk(), (Paths{"/d/a.pdf"}));
}

TEST(ListFilesWithoutDataFolder, ReadEmptyAndWriteNothing) {
  TempDir tmp;
  // With no data folder there is no list path: adds write nothing, loads are empty, and the
  // temporary folder is checked to stay empty.
  TestApp app(std::nullopt);
  EXPECT_EQ(pdffile::recent_list_path(app.ref()), std::nullopt);
  pdffile::add_to_recent_list(app.ref(), {"/d/a.pdf"});
  EXPECT_TRUE(pdffile::load_recent_list(app.ref()).empty());
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
