// The streamed write protocol: ordra_write through the headless driver, ordra_pdf_write and
// write_piece in the test process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fault_env.h"
#include "headless_client.h"
#include "local_app.h"
#include "pdffile/commands.h"
#include "pdffile/list_file.h"
#include "pdffile/opened.h"
#include "pdffile/work_record.h"
#include "pdffile/write_protocol.h"
#include "sys/error.h"
#include "sys/fs_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ordra::testing::HeadlessClient;
using ordra::testing::LocalApp;
using ordra::testing::UserFolders;

using ordra::testing::read_file;
using ordra::testing::write_file;

// Builds the ordra_write headers as JSON: the path and the offset as text, plus x-ordra-last set
// to "1" only when asked. OnlyExactlyOneIsLast below shows that "1" is the only value that
// finishes a transfer.
json piece_headers(const std::string& path, const std::string& at, bool last = false) {
  json h{{"x-ordra-path", path}, {"x-ordra-at", at}};
  if (last) h["x-ordra-last"] = "1";
  return h;
}

// Runs ordra_write through a headless client. base is the user's document folder. outside is a
// sibling folder holding secret.txt, so the link tests can check that nothing reaches it.
struct WriteDriver : ::testing::Test {
  UserFolders user;
  fs::path base = user.document_folder();
  fs::path outside = user.root.path() / "outside";
  // Declared after user and base because members start in declaration order and the client needs
  // user.
  HeadlessClient h{user};

  void SetUp() override {
    // fs::canonical throws on a missing path, so base is resolved only after this call. From then
    // on, the expected paths carry no links from the temporary root.
    ASSERT_TRUE(h.call("ordra_folder").contains("json"));
    base = fs::canonical(base);
    fs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
  }
  json write(const std::string& bytes, const json& headers) {
    return h.call_raw("ordra_write", bytes, headers);
  }
  // When the reply has no error, this returns a marker holding the whole reply, so a failed EXPECT
  // shows what came back instead of an empty string.
  std::string error_of(const json& a) { return a.value("error", "<no error: " + a.dump() + ">"); }
};

// The reply is the file's total length after the piece. A single piece with last set goes straight
// to the target and leaves no work file.
TEST_F(WriteDriver, OnePieceTransfer) {
  EXPECT_EQ(write("hello", piece_headers("a.txt", "0", true))["json"], 5);
  EXPECT_EQ(read_file(base / "a.txt"), "hello");
  EXPECT_FALSE(fs::exists(base / "a.txt.part"));
}

TEST_F(WriteDriver, EmptyFile) {
  // An empty body at offset 0 with last set still creates a regular file of zero bytes.
  EXPECT_EQ(write("", piece_headers("empty.bin", "0", true))["json"], 0);
  EXPECT_TRUE(fs::is_regular_file(base / "empty.bin"));
  EXPECT_EQ(fs::file_size(base / "empty.bin"), 0u);
}

TEST_F(WriteDriver, PiecesInOrder) {
  // Each reply is offset plus piece size. Here "abc" at 0 gives 3, and "def" at 3 gives 6.
  EXPECT_EQ(write("abc", piece_headers("f.bin", "0"))["json"], 3);
  EXPECT_EQ(read_file(base / "f.bin.part"), "abc");
  EXPECT_EQ(write("def", piece_headers("f.bin", "3"))["json"], 6);
  // The same piece again no longer fits.
  EXPECT_EQ(error_of(write("def", piece_headers("f.bin", "3"))), "offset does not match");
  // An offset past the end is refused as well. A piece must start exactly at the work file's
  // current length, so 7 against a length of 6 fails.
  EXPECT_EQ(error_of(write("xyz", piece_headers("f.bin", "7"))), "offset does not match");
  EXPECT_EQ(read_file(base / "f.bin.part"), "abcdef");
  EXPECT_FALSE(fs::exists(base / "f.bin"));
  // Only the last piece renames the work file onto f.bin. Its reply, 6 + 2 = 8, is the final size.
  EXPECT_EQ(write("gh", piece_headers("f.bin", "6", true))["json"], 8);
  EXPECT_EQ(read_file(base / "f.bin"), "abcdefgh");
  EXPECT_FALSE(fs::exists(base / "f.bin.part"));
}

TEST_F(WriteDriver, OffsetZeroStartsAgain) {
  EXPECT_EQ(write("abcdef", piece_headers("f.bin", "0"))["json"], 6);
  // Offset 0 starts the work file over. "XY" gives 2, not 8, and the earlier six bytes are gone.
  EXPECT_EQ(write("XY", piece_headers("f.bin", "0"))["json"], 2);
  EXPECT_EQ(read_file(base / "f.bin.part"), "XY");
  // "+2" reads as 2, which matches the two bytes now in the work file.
  EXPECT_EQ(write("Z", piece_headers("f.bin", "+2", true))["json"], 3);
  EXPECT_EQ(read_file(base / "f.bin"), "XYZ");
}

TEST_F(WriteDriver, LaterPieceWithoutWorkFile) {
  // A later piece with no work file fails when the file is opened, not with "offset does not
  // match". The largest 64-bit value still parses, so it fails the same way instead of as "no
  // offset".
  EXPECT_EQ(error_of(write("abc", piece_headers("f.bin", "5"))),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(write("abc", piece_headers("f.bin", "18446744073709551615"))),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(base / "f.bin.part"));
}

TEST_F(WriteDriver, NumberForms) {
  // A leading "+" and leading zeros are accepted, as in "0002". Each piece here lands at the
  // current length: 0, 1, 2.
  EXPECT_EQ(write("a", piece_headers("n.bin", "+0"))["json"], 1);
  EXPECT_EQ(write("b", piece_headers("n.bin", "+1"))["json"], 2);
  EXPECT_EQ(write("c", piece_headers("n.bin", "0002"))["json"], 3);
  // A sign of minus, a bare plus, hex, separators, surrounding spaces, an empty text and 2^64 are
  // all refused before anything is written.
  for (const char* at : {"-0", "+", "0x10", "1,5", "", " 3", "3 ", "18446744073709551616"}) {
    EXPECT_EQ(error_of(write("x", piece_headers("n.bin", at))), "no offset") << at;
  }
  EXPECT_EQ(error_of(write("x", {{"x-ordra-path", "n.bin"}})), "no offset");
  EXPECT_EQ(error_of(write("x", {{"x-ordra-path", "n.bin"}, {"x-ordra-at", "caf\xC3\xA9"}})),
            "no offset");
  // None of the refused pieces reached the work file, so it still holds the three accepted bytes.
  EXPECT_EQ(read_file(base / "n.bin.part"), "abc");
}

TEST_F(WriteDriver, OnlyExactlyOneIsLast) {
  // A value other than exactly "1" counts as not last. Each round is then a fresh piece at offset
  // 0, which truncates, so the reply stays 4 and l.bin never appears.
  for (const char* last : {"true", "01", "2", " 1", ""}) {
    json hd = piece_headers("l.bin", "0");
    hd["x-ordra-last"] = last;
    EXPECT_EQ(write("data", hd)["json"], 4) << last;
    EXPECT_FALSE(fs::exists(base / "l.bin")) << last;
    EXPECT_EQ(read_file(base / "l.bin.part"), "data");
  }
  json hd = piece_headers("l.bin", "4");
  hd["X-Ordra-Last"] = "1";  // header names without regard to letter case
  // An empty last piece at the current length, 4, finishes the transfer without adding bytes.
  EXPECT_EQ(write("", hd)["json"], 4);
  EXPECT_EQ(read_file(base / "l.bin"), "data");
}

TEST_F(WriteDriver, PathDecoding) {
  fs::create_directories(base / "plans");
  // The path is percent-decoded, and "%2F" becomes a folder separator, so the file lands in plans.
  EXPECT_EQ(write("1", piece_headers("plans%2Fa%20b.pdf", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "plans" / "a b.pdf"), "1");
  // A "+" decodes to a space, so this replaces the same "a b.pdf" file.
  EXPECT_EQ(write("22", piece_headers("plans/a+b.pdf", "0", true))["json"], 2);
  EXPECT_EQ(read_file(base / "plans" / "a b.pdf"), "22");
  EXPECT_EQ(write("3", piece_headers("a%26b.pdf", "0", true))["json"], 1);
  EXPECT_TRUE(fs::exists(base / "a&b.pdf"));
  // An unescaped "&" ends the name, so the bytes go to a file called "a". Only "%26" keeps the
  // ampersand.
  EXPECT_EQ(write("4", piece_headers("a&b.pdf", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "a"), "4");
  EXPECT_EQ(write("5", piece_headers("caf%C3%A9.txt", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "caf\xC3\xA9.txt"), "5");
  // A decoded backslash also separates folders, giving back/slash.txt.
  EXPECT_EQ(write("6", piece_headers("back%5Cslash.txt", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "back" / "slash.txt"), "6");
  // Header texts are visible ASCII and tabs only.
  EXPECT_EQ(error_of(write("x", piece_headers("caf\xC3\xA9.txt", "0"))), "no path");
  EXPECT_EQ(error_of(write("x", {{"x-ordra-at", "0"}})), "no path");
  EXPECT_EQ(error_of(write("x", {{"x-ordra-at", "bad"}})), "no path");  // tested before the offset
  // An empty path passes the presence check and fails as "bad path" after decoding.
  EXPECT_EQ(error_of(write("x", piece_headers("", "0"))), "bad path");
  // With an empty path and a bad offset, the offset error wins. So the order is path presence,
  // then offset, then path validity.
  EXPECT_EQ(error_of(write("x", piece_headers("", "bad"))), "no offset");
  // The check runs on the decoded path, so an escaped ".." is refused like a plain one.
  EXPECT_EQ(error_of(write("x", piece_headers("%2E%2E/x", "0"))), "bad path");
  // A decoded colon is refused as "bad path".
  EXPECT_EQ(error_of(write("x", piece_headers("a%3Ab", "0"))), "bad path");
  // An invalid byte becomes U+FFFD, which is a valid character of a name.
  EXPECT_EQ(write("7", piece_headers("bad%FF.txt", "0", true))["json"], 1);
  // Three bytes, EF BF BD, are the UTF-8 form of U+FFFD that replaced %FF.
  EXPECT_EQ(read_file(base / "bad\xEF\xBF\xBD.txt"), "7");
}

TEST_F(WriteDriver, MakesMissingFolders) {
  // Missing folders are made with the first piece, before the last one arrives.
  EXPECT_EQ(write("abc", piece_headers("new/deeper/file.bin", "0"))["json"], 3);
  EXPECT_TRUE(fs::is_directory(base / "new" / "deeper"));
  EXPECT_EQ(write("de", piece_headers("new/deeper/file.bin", "3", true))["json"], 5);
  EXPECT_EQ(fs::file_size(base / "new" / "deeper" / "file.bin"), 5u);
  EXPECT_FALSE(fs::exists(base / "new" / "deeper" / "file.bin.part"));
}

TEST_F(WriteDriver, ExistingTargetReplacedOnlyAtTheLastPiece) {
  write_file(base / "doc.bin", "OLD CONTENT");
  EXPECT_EQ(write("new-1", piece_headers("doc.bin", "0"))["json"], 5);
  // Between pieces, ordra_read still returns the old content, base64-encoded under "raw".
  EXPECT_EQ(h.call("ordra_read", {{"path", "doc.bin"}, {"at", 0}, {"len", 100}})["raw"],
            ordra::testing::base64("OLD CONTENT"));
  EXPECT_EQ(write("new-2", piece_headers("doc.bin", "5"))["json"], 10);
  EXPECT_EQ(read_file(base / "doc.bin"), "OLD CONTENT");
  EXPECT_EQ(write("!", piece_headers("doc.bin", "10", true))["json"], 11);
  EXPECT_EQ(read_file(base / "doc.bin"), "new-1new-2!");
}

TEST_F(WriteDriver, InterruptedBetweenPiecesAndContinuedAfterARestart) {
  write_file(base / "doc.bin", "OLD");
  EXPECT_EQ(write("piece-1|", piece_headers("doc.bin", "0"))["json"], 8);
  EXPECT_EQ(write("piece-2|", piece_headers("doc.bin", "8"))["json"], 16);
  // finish reports the program's exit status. 0 means it ended normally between pieces.
  EXPECT_EQ(h.finish(), 0);  // the program ends between two pieces
  EXPECT_EQ(read_file(base / "doc.bin"), "OLD");
  EXPECT_EQ(read_file(base / "doc.bin.part"), "piece-1|piece-2|");
  // The work file is the only state: a new run takes the transfer up where it stopped.
  HeadlessClient again(user);
  // The new run reads the work file's length, 16, so an offset of 9 is refused.
  EXPECT_EQ(again.call_raw("ordra_write", "x", piece_headers("doc.bin", "9"))["error"],
            "offset does not match");
  EXPECT_EQ(again.call_raw("ordra_write", "end", piece_headers("doc.bin", "16", true))["json"], 19);
  EXPECT_EQ(read_file(base / "doc.bin"), "piece-1|piece-2|end");
  EXPECT_FALSE(fs::exists(base / "doc.bin.part"));
}

TEST_F(WriteDriver, BodyChecksComeFirst) {
  // The body kind is checked before any header, so a JSON body fails even without a path.
  EXPECT_EQ(error_of(h.call("ordra_write", {{"x", 1}})), "raw body expected");
  // No headers at all, and a body one byte over 32 MiB.
  EXPECT_EQ(error_of(write(std::string(33554433, 'z'), json::object())), "piece too big");
}

TEST_F(WriteDriver, LargestPiece) {
  // Exactly 32 MiB is accepted. A different last byte shows that the whole piece arrived, not just
  // the right size.
  std::string piece(33554432, 'p');
  piece.back() = 'q';
  EXPECT_EQ(write(piece, piece_headers("big.bin", "0", true))["json"], 33554432);
  EXPECT_EQ(read_file(base / "big.bin"), piece);
}

TEST_F(WriteDriver, LinksCannotLeadOut) {
  ASSERT_EQ(::symlink(outside.c_str(), (base / "out").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (base / "f.txt").c_str()), 0);
  fs::create_directories(base / "a" / "b");
  ASSERT_EQ(::symlink(outside.c_str(), (base / "a" / "b" / "c").c_str()), 0);
  // Links to outside are refused as "bad path" whether they point at a folder, a file or a link
  // deeper down. This holds even for names that do not exist yet below the link.
  for (const char* p : {"out", "out/secret.txt", "out/new.txt", "out/new/deeper/x.txt", "f.txt",
                        "a/b/c/secret.txt", "a/b/c/made/x.bin"}) {
    EXPECT_EQ(error_of(write("evil", piece_headers(p, "0", true))), "bad path") << p;
  }
  // A work file name that is a link is never followed.
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (base / "w.txt.part").c_str()), 0);
  // The link fails with the OS error for link loops, both at offset 0 and at 6. Six is the length
  // of "secret", so an offset check made through the link would have matched.
  EXPECT_EQ(error_of(write("evil", piece_headers("w.txt", "0", true))),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(error_of(write("evil", piece_headers("w.txt", "6", true))),
            "Too many levels of symbolic links (os error 40)");
  // Afterwards no target exists, the outside file is unchanged, and outside still holds only
  // secret.txt.
  EXPECT_FALSE(fs::exists(base / "w.txt"));
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  std::vector<std::string> outside_names;
  for (const auto& e : fs::directory_iterator(outside)) outside_names.push_back(e.path().string());
  EXPECT_EQ(outside_names.size(), 1u);
}

TEST_F(WriteDriver, RenameFailureKeepsTheWorkFile) {
  fs::create_directories(base / "dir" / "inner");
  // Renaming onto a non-empty folder fails with EISDIR. The work file keeps the data, and the
  // folder is left intact.
  EXPECT_EQ(error_of(write("data", piece_headers("dir", "0", true))),
            "Is a directory (os error 21)");
  EXPECT_EQ(read_file(base / "dir.part"), "data");
  EXPECT_TRUE(fs::is_directory(base / "dir" / "inner"));
}

// ordra_pdf_write through the driver: an own output from an earlier run (on the written-PDF
// list), opened from the command line.
TEST(PdfWriteDriver, WritesAnOwnOutputFromTheMadeList) {
  UserFolders user;
  fs::path pdf = user.root.path() / "out.pdf";
  write_file(pdf, "%PDF-old");
  fs::path lists = user.data / ORDRA_TEST_BUNDLE_ID;
  fs::create_directories(lists);
  // The written-PDF list names out.pdf, so the driver treats the file opened from the command line
  // as its own output.
  write_file(lists / "made-pdf.json", json::array({pdf.string()}).dump());
  HeadlessClient h(user, {.cwd = user.root.path(), .args = {pdf.string()}});
  // With no x-ordra-n the piece goes to entry 0. The reply 12 is the length of "%PDF-1.7 new", and
  // the target keeps its old content until the last piece.
  EXPECT_EQ(h.call_raw("ordra_pdf_write", "%PDF-1.7 new", {{"x-ordra-at", "0"}})["json"], 12);
  EXPECT_EQ(read_file(pdf), "%PDF-old");
  EXPECT_EQ(h.call_raw("ordra_pdf_write", "!",
                       {{"x-ordra-at", "12"}, {"x-ordra-last", "1"}, {"x-ordra-n", "0"}})["json"],
            13);
  EXPECT_EQ(read_file(pdf), "%PDF-1.7 new!");
  // Only one file is open, so entry 1 does not exist.
  EXPECT_EQ(
      h.call_raw("ordra_pdf_write", "%PDF-", {{"x-ordra-at", "0"}, {"x-ordra-n", "1"}})["error"],
      "no file");
}

// Calls ordra_pdf_write in the test process with a fixed Opened list. Entry 0 is copy.pdf and
// entry 1 is foreign.pdf.
struct PdfWrite : ::testing::Test {
  LocalApp t;
  fs::path pdf = t.user.root.path() / "copy.pdf";
  fs::path foreign = t.user.root.path() / "foreign.pdf";
  pdffile::Opened opened{{pdf, foreign}};

  void SetUp() override {
    write_file(foreign, "%PDF-foreign");
    // Only pdf is passed to append_reserved_output. Entry 1, foreign, is refused as "not a copy"
    // in Checks.
    pdffile::append_reserved_output(pdf);
  }
  fw::CommandReply write(const std::string& bytes, fw::Headers headers) {
    auto call = t.call("ordra_pdf_write", fw::Buffer::copy_of(bytes), std::move(headers));
    return pdffile::ordra_pdf_write(call, opened);
  }
  // A null argument leaves its header out, and last adds x-ordra-last as "1".
  static fw::Headers headers(const char* at, const char* n = nullptr, bool last = false) {
    fw::Headers h;
    if (at) h.add("x-ordra-at", at);
    if (n) h.add("x-ordra-n", n);
    if (last) h.add("x-ordra-last", "1");
    return h;
  }
};

TEST_F(PdfWrite, Checks) {
  // The checks run in order: body kind, size, offset, entry number, whether the entry is a copy,
  // then the PDF header of the first piece.
  auto json_call = t.call("ordra_pdf_write", fw::Json::object(), headers("0"));
  EXPECT_EQ(pdffile::ordra_pdf_write(json_call, opened).text, "raw body expected");
  EXPECT_EQ(write(std::string(33554433, '%'), {}).text, "piece too big");
  EXPECT_EQ(write("%PDF-", headers(nullptr)).text, "no offset");
  EXPECT_EQ(write("%PDF-", headers("-1")).text, "no offset");
  // Two entries are open, so index 2 is out of range.
  EXPECT_EQ(write("%PDF-", headers("0", "2")).text, "no file");
  EXPECT_EQ(write("%PDF-", headers("0", "1")).text, "not a copy");
  // The refusal touches neither the foreign file nor a work file beside it.
  EXPECT_EQ(read_file(foreign), "%PDF-foreign");
  EXPECT_FALSE(fs::exists(foreign.string() + ".part"));
  // "%PDF" is one byte short of the required "%PDF-".
  EXPECT_EQ(write("%PDF", headers("0")).text, "not a PDF");
  // An empty first piece is refused even when it is also the last.
  EXPECT_EQ(write("", headers("0", nullptr, true)).text, "not a PDF");
  // The header test is case-sensitive.
  EXPECT_EQ(write("%pdf-1.7", headers("0")).text, "not a PDF");
  // None of the refused first pieces made a work file.
  EXPECT_FALSE(fs::exists(pdf.string() + ".part"));
}

TEST_F(PdfWrite, PiecesAndLists) {
  // A missing or unreadable x-ordra-n means entry 0.
  auto first = write("%PDF-", headers("0", "abc"));
  ASSERT_EQ(first.kind, fw::CommandReply::Kind::Json) << first.text;
  // The reply is JSON whose text is the new length, 5.
  EXPECT_EQ(first.text, "5");
  // A refused first piece leaves the work file as it was.
  EXPECT_EQ(write("nope", headers("0")).text, "not a PDF");
  // A refused first piece at offset 0 fails before truncating, unlike the start-over that
  // ordra_write does.
  EXPECT_EQ(read_file(pdf.string() + ".part"), "%PDF-");
  EXPECT_EQ(write("x", headers("5")).text, "6");  // later pieces may hold anything
  // "+0" parses as entry 0. The final length is 5 + 1 + 2 = 8.
  EXPECT_EQ(write("yz", headers("6", "+0", true)).text, "8");
  EXPECT_EQ(read_file(pdf), "%PDF-xyz");
  EXPECT_FALSE(fs::exists(pdf.string() + ".part"));
  // The last piece records the file on both lists.
  fs::path lists = t.user.data / "test.ordra.documents";
  EXPECT_NE(read_file(lists / "made-pdf.json").find(pdf.string()), std::string::npos);
  EXPECT_NE(read_file(lists / "recent-pdf.json").find(pdf.string()), std::string::npos);
}

// The process dies right after the finished copy took its place, before anything else runs.
class DieAfterRename : public sys::FsEnvWrapper {
 public:
  // Wraps whatever fs environment is current and passes every call through to it.
  explicit DieAfterRename(std::string name) : FsEnvWrapper(sys::fs_env()), name_(std::move(name)) {}
  // The rename runs first. _exit then ends the process without destructors or atexit handlers,
  // like a kill, but only when the rename succeeded onto the bare name given.
  sys::Status rename_at(int a, const char* from, int b, const char* to) override {
    auto moved = target().rename_at(a, from, b, to);
    if (moved && name_ == to) ::_exit(0);
    return moved;
  }

 private:
  std::string name_;
};

// The rename to one name fails.
class FailRenameTo : public sys::FsEnvWrapper {
 public:
  // scope_ is declared last, so it installs this wrapper only after name_ and err_ exist. It
  // removes the wrapper when the object is destroyed.
  FailRenameTo(std::string name, int err)
      : FsEnvWrapper(sys::fs_env()), name_(std::move(name)), err_(err), scope_(*this) {}
  sys::Status rename_at(int a, const char* from, int b, const char* to) override {
    // Fails without touching any file, so the work file stays where it was.
    if (name_ == to) return sys::os_error(err_);
    return target().rename_at(a, from, b, to);
  }

 private:
  std::string name_;
  int err_;
  sys::ScopedFsEnv scope_;
};

// A kill between the copy's rename and the list update must not leave a copy that no later
// run counts as its own: the copy is on the written-PDF list once it is in place.
TEST_F(PdfWrite, AKillAfterTheCopyTookItsPlaceLeavesItOnTheMadeList) {
  // The child process dies inside the rename. Exit code 0 proves the rename happened, while 3
  // means it never came.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DieAfterRename die("copy.pdf");
    sys::ScopedFsEnv scope(die);
    (void)write("%PDF-1.7 whole", headers("0", nullptr, true));
    ::_exit(3);  // the rename never came
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(read_file(pdf), "%PDF-1.7 whole");
  // The copy must already be on the list when the child dies right after the rename. So the list
  // entry has to be written before the rename.
  auto made = pdffile::load_made_list(t.ref());
  EXPECT_EQ(made, std::vector<sys::Path>{pdf});
}

// A rename that fails answers its error and leaves the written-PDF list byte for byte as it
// was, also a list written by hand; without a list file before, none after.
TEST_F(PdfWrite, AFailedRenameLeavesTheMadeListAsItWas) {
  fs::path lists = t.user.data / "test.ordra.documents";
  // The first round starts from a hand-written list, and the second from no list at all.
  for (bool with_list : {true, false}) {
    // The spacing differs from generated JSON, so any rewrite of the list would show.
    const std::string before = "[ \"/earlier/a.pdf\" ]\n";
    if (with_list) {
      fs::create_directories(lists);
      write_file(lists / "made-pdf.json", before);
    }
    {
      // The inner block removes the failing wrapper before the checks that follow.
      FailRenameTo fail("copy.pdf", EACCES);
      EXPECT_EQ(write("%PDF-x", headers("0", nullptr, true)).text,
                "Permission denied (os error 13)");
    }
    EXPECT_FALSE(fs::exists(pdf));
    // The failed rename keeps the finished work file.
    EXPECT_EQ(read_file(pdf.string() + ".part"), "%PDF-x");
    if (with_list) {
      EXPECT_EQ(read_file(lists / "made-pdf.json"), before);
      // Removed so the second round begins without a list.
      fs::remove(lists / "made-pdf.json");
    } else {
      EXPECT_FALSE(fs::exists(lists / "made-pdf.json"));
    }
  }
}

// The work file is on record from before its first byte until its rename.
TEST_F(PdfWrite, TheWorkFileIsOnRecordWhileInFlight) {
  // The record of work files in flight lives in the app's data folder.
  fs::path record = t.user.data / "test.ordra.documents" / "pdf-work-files";
  fs::path part = pdf.string() + ".part";
  ASSERT_EQ(write("%PDF-", headers("0")).text, "5");
  struct stat st {};
  ASSERT_EQ(::stat(part.c_str(), &st), 0);
  auto entries = pdffile::parse_work_record(read_file(record));
  ASSERT_TRUE(entries);
  // Each entry holds the work file's path and its device and inode numbers, as stat reports them.
  EXPECT_EQ(*entries, (std::vector<pdffile::WorkEntry>{{part, static_cast<std::uint64_t>(st.st_dev),
                                                        static_cast<std::uint64_t>(st.st_ino)}}));
  // Starting again at offset 0 keeps the same file and the same single entry.
  ASSERT_EQ(write("%PDF-1", headers("0")).text, "6");
  // The start-over truncates the same file, so device and inode, and therefore the record, stay
  // the same.
  EXPECT_EQ(pdffile::parse_work_record(read_file(record)), entries);
  ASSERT_EQ(write("!", headers("6", nullptr, true)).text, "7");
  EXPECT_EQ(read_file(pdf), "%PDF-1!");
  // After the rename no entry is left, and the record file itself is removed.
  EXPECT_FALSE(fs::exists(record));
}

// A record that cannot be written fails the first piece and leaves no work file.
TEST_F(PdfWrite, AnUnwritableRecordLeavesNoWorkFile) {
  ordra::testing::FaultEnv fault;
  // Failing the first rename with ENOSPC makes the record update fail. The piece then fails with
  // that error, and no work file is left behind.
  fault.fail(ordra::testing::FaultEnv::Rename, 1, ENOSPC);
  EXPECT_EQ(write("%PDF-", headers("0")).text, "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(pdf.string() + ".part"));
}

TEST(WorkRecord, ReadsOnlyItsOwnLines) {
  // A path holding a space, an invalid byte and a newline round-trips, and so does the largest
  // 64-bit device number.
  std::vector<pdffile::WorkEntry> entries = {{"/a b/\xFF\n.part", 1, 2},
                                             {"/x.pdf.part", 18446744073709551615u, 0}};
  std::string text = pdffile::encode_work_record(entries);
  EXPECT_EQ(pdffile::parse_work_record(text), entries);
  // Empty text parses to an empty list, not a failure.
  EXPECT_EQ(pdffile::parse_work_record(""), std::vector<pdffile::WorkEntry>{});
  // Each line must end in a newline and hold three fields separated by single spaces. A missing
  // newline, a stray short line, a last field of "2" or "2G", an empty field, a sign, a doubled
  // space or a number above 2^64−1 fails the whole text.
  for (const char* bad : {"1 2 2f", "1 2 2f\n3\n", "1 2 2\n", "1 2 2G\n", "1 2 \n", "-1 2 2f\n",
                          "1  2 2f\n", "18446744073709551616 2 2f\n"}) {
    EXPECT_FALSE(pdffile::parse_work_record(bad)) << bad;
  }
}

// A run killed during a copy's transfer leaves its work file; the next start removes it, and
// only it: a file put at a recorded name since, and files the program never made, stay.
TEST(PdfWriteDriver, TheNextStartRemovesWorkFilesAKilledRunLeft) {
  UserFolders user;
  fs::path docs = fs::canonical(user.root.path());
  fs::path pdf = docs / "Plan.pdf";
  write_file(pdf, "%PDF-original");
  fs::path lists = user.data / ORDRA_TEST_BUNDLE_ID;
  {
    HeadlessClient h(user, {.cwd = docs, .args = {pdf.string()}});
    // Three copies give entries 1 to 3, since entry 0 is the opened Plan.pdf.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.call("ordra_pdf_copy").contains("json"));
    for (const char* n : {"1", "2", "3"}) {
      // 9 is the length of "%PDF-half". Each entry now has a work file on record.
      ASSERT_EQ(h.call_raw("ordra_pdf_write", "%PDF-half", {{"x-ordra-at", "0"}, {"x-ordra-n", n}})
                    .value("json", -1),
                9);
    }
    ::kill(h.pid(), SIGKILL);
  }
  fs::path ours = docs / "Plan - Ordra.pdf.part";
  fs::path replaced = docs / "Plan - Ordra 2.pdf.part";
  fs::path linked = docs / "Plan - Ordra 3.pdf.part";
  ASSERT_EQ(read_file(ours), "%PDF-half");
  // Since the kill, someone else put files at two of the recorded names.
  write_file(docs / "new", "someone else's");
  // A rename puts a new file at a recorded name. It has a different inode from the record, so the
  // sweep keeps it.
  fs::rename(docs / "new", replaced);
  fs::remove(linked);
  // A link at a recorded name points at the original. The sweep neither removes it nor follows it
  // to Plan.pdf.
  fs::create_symlink(pdf, linked);
  write_file(docs / "Other - Ordra.pdf.part", "never made by the program");
  fs::create_directories(lists);
  // A leftover temporary list file, which the next start deletes.
  write_file(lists / "made-pdf.json.0123456789ab", "[]");
  {
    HeadlessClient h(user, {.cwd = docs, .args = {pdf.string()}});
    // The sweep has finished by the time this answers. Only Plan.pdf is open, so the count is 1.
    EXPECT_EQ(h.call("ordra_pdf_count").value("json", -1), 1);
  }
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read_file(replaced), "someone else's");
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(read_file(pdf), "%PDF-original");
  EXPECT_EQ(read_file(docs / "Other - Ordra.pdf.part"), "never made by the program");
  EXPECT_FALSE(fs::exists(lists / "made-pdf.json.0123456789ab"));
  // The sweep also removes the record once its entries are handled.
  EXPECT_FALSE(fs::exists(lists / "pdf-work-files"));
}

// Without a session bus a second start runs beside the first: it must leave the first one's
// work files in flight alone.
TEST(PdfWriteDriver, AStartBesideARunningInstanceLeavesItsWorkFiles) {
  UserFolders user;
  fs::path docs = fs::canonical(user.root.path());
  fs::path pdf = docs / "Plan.pdf";
  write_file(pdf, "%PDF-original");
  HeadlessClient first(user, {.cwd = docs, .args = {pdf.string()}});
  ASSERT_TRUE(first.call("ordra_pdf_copy").contains("json"));
  ASSERT_EQ(first.call_raw("ordra_pdf_write", "%PDF-", {{"x-ordra-at", "0"}, {"x-ordra-n", "1"}})
                .value("json", -1),
            5);
  {
    HeadlessClient second(user, {.cwd = docs, .args = {pdf.string()}});
    // The second start's sweep must skip the first run's work file. Otherwise the next piece at
    // offset 5 would fail.
    EXPECT_EQ(second.call("ordra_pdf_count").value("json", -1), 1);
  }
  // 5 + 3 = 8, and the rename yields "%PDF-end".
  EXPECT_EQ(first
                .call_raw("ordra_pdf_write", "end",
                          {{"x-ordra-at", "5"}, {"x-ordra-n", "1"}, {"x-ordra-last", "1"}})
                .value("json", -1),
            8);
  EXPECT_EQ(read_file(docs / "Plan - Ordra.pdf"), "%PDF-end");
}

TEST(WritePiece, WorkFileAndTarget) {
  ordra::testing::TempDir dir;
  fs::path target = dir.path() / "t.bin";
  auto bytes = [](const char* s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s), std::strlen(s));
  };
  write_file(target, "old");
  // write_piece works on a target path alone. It returns the new length or an error.
  EXPECT_EQ(pdffile::write_piece(target, 0, false, bytes("ab")).value(), 2u);
  EXPECT_EQ(pdffile::write_piece(target, 1, false, bytes("zz")).error().text(),
            "offset does not match");
  // An empty piece that is not the last keeps the length at 2 and leaves the target alone.
  EXPECT_EQ(pdffile::write_piece(target, 2, false, bytes("")).value(), 2u);
  EXPECT_EQ(read_file(target), "old");
  // The last piece renames the work file, so "abcd" replaces "old".
  EXPECT_EQ(pdffile::write_piece(target, 2, true, bytes("cd")).value(), 4u);
  EXPECT_EQ(read_file(target), "abcd");
  EXPECT_FALSE(fs::exists(dir.path() / "t.bin.part"));
  // A folder where the work file would be.
  fs::create_directories(dir.path() / "u.bin.part");
  // A folder at the work file's name fails with EISDIR, even at offset 0.
  EXPECT_EQ(pdffile::write_piece(dir.path() / "u.bin", 0, true, bytes("x")).error().text(),
            "Is a directory (os error 21)");
}

TEST(WriteCommand, PieceTooBigInProcess) {
  LocalApp t;
  auto call = t.call("ordra_write", fw::Buffer::allocate(33554433));
  // The size is checked before anything else in the process too.
  EXPECT_EQ(pdffile::ordra_write(call).text, "piece too big");
  auto largest = t.call("ordra_write", fw::Buffer::allocate(33554432));
  // Exactly 32 MiB passes the size check and then fails because the headers are missing.
  EXPECT_EQ(pdffile::ordra_write(largest).text, "no path");
  auto json_call = t.call("ordra_write", fw::Json::array());
  EXPECT_EQ(pdffile::ordra_write(json_call).text, "raw body expected");
}

}  // namespace
