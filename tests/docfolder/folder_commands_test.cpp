// ordra_list, ordra_read, ordra_delete, ordra_folder and ordra_show through the driver's
// requests to the program in the test process, in a temporary user's folders; the short-read
// case on its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "docfolder/commands.h"
#include "docfolder/folder.h"
#include "in_process_program.h"
#include "local_app.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ordra::testing::InProcessProgram;
using ordra::testing::options_for;
using ordra::testing::UserFolders;

using ordra::testing::read_file;
using ordra::testing::write_file;

// Sets access and modification time alike; AT_SYMLINK_NOFOLLOW would stamp a link itself. Negative
// seconds give times before 1970.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

struct FolderDriver : ::testing::Test {
  UserFolders user;
  fs::path base = user.document_folder();
  fs::path outside = user.root.path() / "outside";
  // Built last, from options for the same user, so base and outside name that user's folders.
  InProcessProgram h{options_for(user)};

  void SetUp() override {
    // The first use makes the document folder.
    json folder = h.call("ordra_folder");
    ASSERT_EQ(folder["json"], fs::canonical(base).string());
    fs::create_directories(outside / "sub");
    write_file(outside / "secret.txt", "secret");
  }

  // Answers hold "json" on success, "error" on failure and "raw" for read bytes.
  json list(const std::string& dir) { return h.call("ordra_list", {{"dir", dir}}); }
  // The entries by name; fails the test when the answer is not a list.
  std::map<std::string, json> listed(const std::string& dir) {
    json a = list(dir);
    std::map<std::string, json> out;
    EXPECT_TRUE(a.contains("json") && a["json"].is_array()) << a.dump();
    if (!a.contains("json")) return out;
    for (const auto& e : a["json"]) {
      // (The key order is checked on the compact text in ListAnswerIsCompactJson.)
      EXPECT_EQ(e.size(), 4u);
      EXPECT_TRUE(e.contains("name") && e.contains("dir") && e.contains("size") &&
                  e.contains("at"));
      out[e["name"].get<std::string>()] = e;
    }
    return out;
  }
  json read(const std::string& path, std::uint64_t at, std::uint64_t len) {
    return h.call("ordra_read", {{"path", path}, {"at", at}, {"len", len}});
  }
  std::string read_bytes(const std::string& path, std::uint64_t at, std::uint64_t len) {
    json a = read(path, at, len);
    EXPECT_TRUE(a.contains("raw")) << a.dump();
    // "raw" carries the bytes as base64; when it is missing the expectation above fails and ""
    // comes back.
    return a.contains("raw") ? ordra::testing::unbase64(a["raw"].get<std::string>()) : "";
  }
  // The fallback names the whole answer, so a success where an error was expected shows what came
  // back.
  std::string error_of(const json& a) { return a.value("error", "<no error: " + a.dump() + ">"); }
};

TEST_F(FolderDriver, ListAnswersEntriesWithoutHiddenOnesOrLinks) {
  // An empty dir names the document folder itself, which starts empty.
  EXPECT_EQ(list("")["json"], json::array());
  write_file(base / "a.txt", "hello");
  fs::create_directories(base / "sub" / "inner");
  write_file(base / "sub" / "b.bin", std::string(1000, 'x'));
  write_file(base / ".hidden", "h");
  fs::create_directories(base / ".hidden-dir");
  ASSERT_EQ(::symlink((base / "a.txt").c_str(), (base / "inside-link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (base / "out").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "gone").c_str(), (base / "dangling").c_str()), 0);
  // Quotes, a backslash and a newline in a name must survive the JSON answer.
  write_file(base / "q\"uo\\te\nline.txt", "");
  write_file(base / "bad\xFFname.txt", "");

  auto all = listed("");
  // Four: a.txt, sub and the two odd names. Both hidden entries and all three links are left out,
  // whether they point inside, outside or nowhere.
  ASSERT_EQ(all.size(), 4u) << list("").dump();
  EXPECT_EQ(all["a.txt"]["dir"], false);
  EXPECT_EQ(all["a.txt"]["size"], 5);
  EXPECT_EQ(all["sub"]["dir"], true);
  EXPECT_TRUE(all.count("q\"uo\\te\nline.txt"));
  EXPECT_TRUE(all.count("bad\xEF\xBF\xBDname.txt"));  // U+FFFD

  auto sub = listed("sub");
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub["b.bin"]["size"], 1000);
  EXPECT_EQ(sub["inner"]["dir"], true);
  EXPECT_EQ(list("sub/inner")["json"], json::array());
  // Backslashes and a trailing separator name the same folder.
  EXPECT_EQ(list("sub\\inner\\")["json"], json::array());
}

TEST_F(FolderDriver, ListTimes) {
  write_file(base / "early.txt", "");
  set_mtime(base / "early.txt", 0, 1900000);  // 1970-01-01 00:00:00.0019
  write_file(base / "old.txt", "");
  set_mtime(base / "old.txt", -86400 * 200, 5);  // 1969
  write_file(base / "just-before.txt", "");
  set_mtime(base / "just-before.txt", -1, 999999999);
  write_file(base / "now.txt", "");
  set_mtime(base / "now.txt", 1700000000, 123999999);
  fs::create_directories(base / "d");
  set_mtime(base / "d", 1600000000, 0);
  auto all = listed("");
  // "at" is milliseconds, truncated: 0 s plus 1,900,000 ns is 1.9 ms, so 1.
  EXPECT_EQ(all["early.txt"]["at"], 1);
  // Times before 1970 give 0: 200 days back, and also -1 s plus 999,999,999 ns, one nanosecond
  // short of zero.
  EXPECT_EQ(all["old.txt"]["at"], 0);
  EXPECT_EQ(all["just-before.txt"]["at"], 0);
  // 1,700,000,000 s plus 123,999,999 ns is 1,700,000,000,123.999999 ms, cut to 123 at the end, not
  // rounded.
  EXPECT_EQ(all["now.txt"]["at"], 1700000000123ull);
  EXPECT_EQ(all["d"]["at"], 1600000000000ull);
}

TEST_F(FolderDriver, ListFailures) {
  write_file(base / "file.txt", "x");
  // A missing folder lists as empty, not as an error, at any depth.
  EXPECT_EQ(list("missing")["json"], json::array());
  EXPECT_EQ(list("missing/deeper")["json"], json::array());
  EXPECT_EQ(error_of(list("file.txt")), "Not a directory (os error 20)");
  EXPECT_EQ(error_of(list("../x")), "bad path");
  EXPECT_EQ(error_of(list("con")), "bad path");
  ASSERT_EQ(::symlink(outside.c_str(), (base / "out").c_str()), 0);
  EXPECT_EQ(error_of(list("out")), "bad path");
  EXPECT_EQ(error_of(list("out/sub")), "bad path");
  // Through the outside link, a missing folder lists as empty rather than "bad path".
  EXPECT_EQ(list("out/missing")["json"], json::array());
  // The root listing leaves the link out as well.
  EXPECT_EQ(listed("").count("out"), 0u);
}

TEST_F(FolderDriver, ReadRanges) {
  write_file(base / "f.bin", "0123456789");
  EXPECT_EQ(read_bytes("f.bin", 0, 10), "0123456789");
  EXPECT_EQ(read_bytes("f.bin", 2, 3), "234");
  // A length past the end is cut to what is there: from offset 8, only 2 bytes.
  EXPECT_EQ(read_bytes("f.bin", 8, 100), "89");
  EXPECT_EQ(read_bytes("f.bin", 10, 5), "");
  EXPECT_EQ(read_bytes("f.bin", 11, 5), "");
  // Offset and length at their maximum must not overflow into a read; the answer is empty.
  EXPECT_EQ(read_bytes("f.bin", UINT64_MAX, UINT64_MAX), "");
  EXPECT_EQ(read_bytes("f.bin", 3, 0), "");
  EXPECT_EQ(read_bytes("f.bin", 0, UINT64_MAX), "0123456789");
  fs::create_directories(base / "d");
  write_file(base / "d" / "g.txt", "g");
  EXPECT_EQ(read_bytes("d\\g.txt", 0, 1), "g");
}

TEST_F(FolderDriver, ReadAnswersAtMost32MiB) {
  // 33554432 is 32 MiB; marks sit on the last byte inside the limit and the first byte beyond it.
  std::string big(33554432 + 100, 'b');
  big[33554431] = 'e';
  big[33554432] = 'X';
  write_file(base / "big.bin", big);
  std::string got = read_bytes("big.bin", 0, UINT64_MAX);
  // An unbounded length stops at 32 MiB, and the last byte answered is the 'e' just before the
  // limit.
  EXPECT_EQ(got.size(), 33554432u);
  EXPECT_EQ(got.back(), 'e');
  // Reading from the limit yields the 100 bytes left beyond it.
  EXPECT_EQ(read_bytes("big.bin", 33554432, 1000), big.substr(33554432));
}

TEST_F(FolderDriver, ReadFailures) {
  fs::create_directories(base / "d");
  // A folder cannot be read and answers "not found", like a missing file or a missing parent.
  EXPECT_EQ(error_of(read("d", 0, 1)), "not found");
  EXPECT_EQ(error_of(read("missing.txt", 0, 1)), "not found");
  EXPECT_EQ(error_of(read("d/missing.txt", 0, 1)), "not found");
  EXPECT_EQ(error_of(read("nofolder/x.txt", 0, 1)), "not found");
  EXPECT_EQ(error_of(read("", 0, 1)), "bad path");
  EXPECT_EQ(error_of(read("a/../b", 0, 1)), "bad path");
  // A FIFO neither blocks the program nor answers anything.
  ASSERT_EQ(::mkfifo((base / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_bytes("pipe", 0, 10), "");
  // The framework's own text for a missing argument.
  EXPECT_EQ(error_of(h.call("ordra_read", {{"path", "x"}, {"at", 0}})),
            "invalid args `len` for command `ordra_read`: command ordra_read missing required "
            "key len");
}

TEST_F(FolderDriver, ReadRefusesLinksOut) {
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (base / "f.txt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (base / "out").c_str()), 0);
  fs::create_directories(base / "a" / "b");
  ASSERT_EQ(::symlink(outside.c_str(), (base / "a" / "b" / "deep").c_str()), 0);
  EXPECT_EQ(error_of(read("f.txt", 0, 10)), "bad path");
  EXPECT_EQ(error_of(read("out/secret.txt", 0, 10)), "bad path");
  EXPECT_EQ(error_of(read("a/b/deep/secret.txt", 0, 10)), "bad path");
  // A missing file through the outside link is "not found", not "bad path".
  EXPECT_EQ(error_of(read("out/missing/x", 0, 10)), "not found");
  // A link to a file inside the folder is refused as well: a link is never a target.
  write_file(base / "real.txt", "real");
  ASSERT_EQ(::symlink("real.txt", (base / "alias.txt").c_str()), 0);
  EXPECT_EQ(error_of(read("alias.txt", 0, 10)), "bad path");
  // A folder link that stays inside is followed.
  ASSERT_EQ(::symlink(base.c_str(), (base / "self").c_str()), 0);
  // self points at base, so self/real.txt stays inside and is read.
  EXPECT_EQ(read_bytes("self/real.txt", 0, 10), "real");
}

TEST_F(FolderDriver, Delete) {
  // A missing file is deleted successfully with null, but a missing parent folder is "not found".
  EXPECT_EQ(h.call("ordra_delete", {{"path", "missing.txt"}})["json"], nullptr);
  EXPECT_EQ(h.call("ordra_delete", {{"path", "nofolder/missing.txt"}})["error"], "not found");
  write_file(base / "f.txt", "x");
  EXPECT_EQ(h.call("ordra_delete", {{"path", "f.txt"}})["json"], nullptr);
  EXPECT_FALSE(fs::exists(base / "f.txt"));
  fs::create_directories(base / "empty");
  EXPECT_EQ(h.call("ordra_delete", {{"path", "empty"}})["json"], nullptr);
  EXPECT_FALSE(fs::exists(base / "empty"));
  fs::create_directories(base / "full");
  write_file(base / "full" / "x", "x");
  // Only empty folders are removed; error 39 is ENOTEMPTY, and the file inside stays.
  EXPECT_EQ(h.call("ordra_delete", {{"path", "full"}})["error"],
            "Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(base / "full" / "x"));
  EXPECT_EQ(h.call("ordra_delete", {{"path", ""}})["error"], "bad path");
}

TEST_F(FolderDriver, DeleteRefusesLinksOut) {
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (base / "f.txt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (base / "out").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "sub").c_str(), (base / "emptyout").c_str()), 0);
  for (const char* p : {"f.txt", "out", "out/secret.txt", "out/sub", "emptyout"}) {
    // Each path is a link leading out or passes through one; every one is refused.
    EXPECT_EQ(h.call("ordra_delete", {{"path", p}})["error"], "bad path") << p;
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_directory(outside / "sub"));
  // Neither the links nor what they point at are removed.
  EXPECT_TRUE(fs::is_symlink(base / "f.txt"));
  EXPECT_TRUE(fs::is_symlink(base / "emptyout"));
}

TEST_F(FolderDriver, FolderAnswersTheCanonicalPath) {
  // Removing the folder first shows ordra_folder makes it again.
  fs::remove_all(base);
  json a = h.call("ordra_folder");
  EXPECT_EQ(a["json"], fs::canonical(base).string());
  EXPECT_TRUE(fs::is_directory(base));
}

TEST_F(FolderDriver, ShowOpensFoldersAndRevealsFiles) {
  // Earlier events are taken first, so the count below covers only this test's calls.
  h.events();
  write_file(base / "f.txt", "x");
  fs::create_directories(base / "d");
  std::string canon = fs::canonical(base).string();
  // An empty path opens the document folder itself.
  EXPECT_EQ(h.call("ordra_show", {{"path", ""}})["json"], nullptr);
  EXPECT_EQ(h.call("ordra_show", {{"path", "f.txt"}})["json"], nullptr);
  EXPECT_EQ(h.call("ordra_show", {{"path", "d"}})["json"], nullptr);
  EXPECT_EQ(h.call("ordra_show", {{"path", "missing.txt"}})["error"], "path doesn't exist");
  EXPECT_EQ(h.call("ordra_show", {{"path", "nofolder/x"}})["error"], "not found");
  ASSERT_EQ(::symlink(outside.c_str(), (base / "out").c_str()), 0);
  EXPECT_EQ(h.call("ordra_show", {{"path", "out"}})["error"], "bad path");
  EXPECT_EQ(h.call("ordra_show", {{"path", "out/secret.txt"}})["error"], "bad path");
  auto events = h.events();
  // Only the three successful calls raise events; the failed ones raise none. Folders are opened
  // and a file is revealed, each by its canonical path.
  ASSERT_EQ(events.size(), 3u) << json(events).dump();
  EXPECT_EQ(events[0], (json{{"opener", "open_path"}, {"target", canon}}));
  EXPECT_EQ(events[1], (json{{"opener", "reveal"}, {"target", canon + "/f.txt"}}));
  EXPECT_EQ(events[2], (json{{"opener", "open_path"}, {"target", canon + "/d"}}));
}

TEST(FolderCommands, NoDocumentsFolderAnywhere) {
  ordra::testing::LocalApp t;
  t.host.folders = {};
  // Called directly, without the driver: every command answers the same text when no Documents
  // folder is known.
  EXPECT_EQ(docfolder::ordra_list(t.ref(), "").text, "no Documents folder");
  EXPECT_EQ(docfolder::ordra_folder(t.ref()).text, "no Documents folder");
  EXPECT_EQ(docfolder::ordra_show(t.ref(), "").text, "no Documents folder");
  EXPECT_EQ(docfolder::ordra_delete(t.ref(), "x").text, "no Documents folder");
}

TEST(FolderCommands, ListAnswerIsCompactJson) {
  ordra::testing::LocalApp t;
  auto base = *docfolder::document_folder(t.ref());
  write_file(base / "a.txt", "abc");
  set_mtime(base / "a.txt", 5, 0);
  auto r = docfolder::ordra_list(t.ref(), "");
  ASSERT_EQ(r.kind, fw::CommandReply::Kind::Json);
  // Compact, with keys in the order name, dir, size, at; 5 s becomes 5000 ms.
  EXPECT_EQ(r.text, R"([{"name":"a.txt","dir":false,"size":3,"at":5000}])");
  // A missing folder gives the text [].
  EXPECT_EQ(docfolder::ordra_list(t.ref(), "missing").text, "[]");
}

// A file that becomes shorter between its measuring and its reading: the reply's memory is
// asked for in between, so the allocator cuts the file.
TEST(FolderCommands, ReadOfAShrinkingFile) {
  ordra::testing::LocalApp t;
  auto base = *docfolder::document_folder(t.ref());
  write_file(base / "s.bin", std::string(1000, 's'));
  // The arguments object stays empty because ordra_read receives path, at and len directly.
  fw::CommandCall call = t.call("ordra_read", fw::Json::object());
  std::size_t asked = 0;
  // Replies are dropped; the second function is the allocator, called between measuring the file
  // and reading it.
  call.reply = fw::ReplyChannel([](fw::CommandReply) {},
                                [&](std::size_t n) {
                                  asked = n;
                                  ::truncate((base / "s.bin").c_str(), 10);
                                  return fw::Buffer::allocate(n);
                                });
  auto r = docfolder::ordra_read(call, "s.bin", 0, 500);
  // The buffer holds the full 500 asked, since the file had 1000 bytes when measured; cut to 10,
  // it cannot fill the buffer, and the read fails with the text below.
  EXPECT_EQ(asked, 500u);
  EXPECT_EQ(r.kind, fw::CommandReply::Kind::Error);
  EXPECT_EQ(r.text, "failed to fill whole buffer");
}

}  // namespace
