// The streamed write protocol: ordra_write through the driver's requests to the program in the
// test process, write_piece and the body checks on their own.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "docfolder/commands.h"
#include "docfolder/write_protocol.h"
#include "in_process_program.h"
#include "local_app.h"

namespace ordra::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Offsets go in as text so tests can send malformed numbers. x-ordra-last is set to "1" only when
// asked, and that value alone ends a transfer.
json piece_headers(const std::string& path, const std::string& at, bool last = false) {
  json h{{"x-ordra-path", path}, {"x-ordra-at", at}};
  if (last) h["x-ordra-last"] = "1";
  return h;
}

// Each test gets fresh user folders, a program running in this process, and a secret file outside
// the document folder that no write may reach.
struct WriteDriver : ::testing::Test {
  UserFolders user;
  fs::path base = user.document_folder();
  fs::path outside = user.root.path() / "outside";
  InProcessProgram h{options_for(user)};

  void SetUp() override {
    // The folder call comes first because fs::canonical needs the folder to exist. Paths are then
    // compared against the resolved base.
    ASSERT_TRUE(h.call("ordra_folder").contains("json"));
    base = fs::canonical(base);
    fs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
  }
  // The bytes travel as the raw body, and the headers carry the path, the offset and the last
  // mark.
  json write(const std::string& bytes, const json& headers) {
    return h.call_raw("ordra_write", bytes, headers);
  }
  // With no error in the answer, the marker carries the whole answer, so a failed expectation
  // shows what came back.
  std::string error_of(const json& a) { return a.value("error", "<no error: " + a.dump() + ">"); }
};

// The answer is the total length so far. The last piece moves the work file onto the target, so
// "hello" gives 5 and leaves no ".part".
TEST_F(WriteDriver, OnePieceTransfer) {
  EXPECT_EQ(write("hello", piece_headers("a.txt", "0", true))["json"], 5);
  EXPECT_EQ(read_file(base / "a.txt"), "hello");
  EXPECT_FALSE(fs::exists(base / "a.txt.part"));
}

// An empty last piece still produces a regular, zero-byte target.
TEST_F(WriteDriver, EmptyFile) {
  EXPECT_EQ(write("", piece_headers("empty.bin", "0", true))["json"], 0);
  EXPECT_TRUE(fs::is_regular_file(base / "empty.bin"));
  EXPECT_EQ(fs::file_size(base / "empty.bin"), 0u);
}

// Pieces collect in "<target>.part", and each answer is that file's size. A piece's offset must
// equal the size: after "abc" only 3 fits, giving 6. Repeating at 3 or jumping to 7 is refused
// without touching the bytes, and the last piece at 6 gives 8 and renames.
TEST_F(WriteDriver, PiecesInOrder) {
  EXPECT_EQ(write("abc", piece_headers("f.bin", "0"))["json"], 3);
  EXPECT_EQ(read_file(base / "f.bin.part"), "abc");
  EXPECT_EQ(write("def", piece_headers("f.bin", "3"))["json"], 6);
  // The same piece again no longer fits.
  EXPECT_EQ(error_of(write("def", piece_headers("f.bin", "3"))), "offset does not match");
  EXPECT_EQ(error_of(write("xyz", piece_headers("f.bin", "7"))), "offset does not match");
  EXPECT_EQ(read_file(base / "f.bin.part"), "abcdef");
  EXPECT_FALSE(fs::exists(base / "f.bin"));
  EXPECT_EQ(write("gh", piece_headers("f.bin", "6", true))["json"], 8);
  EXPECT_EQ(read_file(base / "f.bin"), "abcdefgh");
  EXPECT_FALSE(fs::exists(base / "f.bin.part"));
}

// Offset 0 truncates and starts over: after 6 bytes, "XY" at 0 leaves 2. "+2" then reads as 2 and
// finishes "XYZ".
TEST_F(WriteDriver, OffsetZeroStartsAgain) {
  EXPECT_EQ(write("abcdef", piece_headers("f.bin", "0"))["json"], 6);
  EXPECT_EQ(write("XY", piece_headers("f.bin", "0"))["json"], 2);
  EXPECT_EQ(read_file(base / "f.bin.part"), "XY");
  EXPECT_EQ(write("Z", piece_headers("f.bin", "+2", true))["json"], 3);
  EXPECT_EQ(read_file(base / "f.bin"), "XYZ");
}

// A nonzero offset needs an existing work file. Without one, the system's missing-file error comes
// back and nothing is created, even at the largest offset.
TEST_F(WriteDriver, LaterPieceWithoutWorkFile) {
  EXPECT_EQ(error_of(write("abc", piece_headers("f.bin", "5"))),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(write("abc", piece_headers("f.bin", "18446744073709551615"))),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(base / "f.bin.part"));
}

// "0002" reads as 2. Malformed offsets, a missing header and a non-ASCII header all give "no
// offset" and leave the work file at "abc".
TEST_F(WriteDriver, NumberForms) {
  EXPECT_EQ(write("a", piece_headers("n.bin", "+0"))["json"], 1);
  EXPECT_EQ(write("b", piece_headers("n.bin", "+1"))["json"], 2);
  EXPECT_EQ(write("c", piece_headers("n.bin", "0002"))["json"], 3);
  for (const char* at : {"-0", "+", "0x10", "1,5", "", " 3", "3 ", "18446744073709551616"}) {
    EXPECT_EQ(error_of(write("x", piece_headers("n.bin", at))), "no offset") << at;
  }
  EXPECT_EQ(error_of(write("x", {{"x-ordra-path", "n.bin"}})), "no offset");
  EXPECT_EQ(error_of(write("x", {{"x-ordra-path", "n.bin"}, {"x-ordra-at", "caf\xC3\xA9"}})),
            "no offset");
  EXPECT_EQ(read_file(base / "n.bin.part"), "abc");
}

// Any value but exactly "1" writes the piece and keeps it in the work file. Each round starts at
// 0, so the file holds "data" after every round. An empty last piece at 4 then finishes the
// target.
TEST_F(WriteDriver, OnlyExactlyOneIsLast) {
  for (const char* last : {"true", "01", "2", " 1", ""}) {
    json hd = piece_headers("l.bin", "0");
    hd["x-ordra-last"] = last;
    EXPECT_EQ(write("data", hd)["json"], 4) << last;
    EXPECT_FALSE(fs::exists(base / "l.bin")) << last;
    EXPECT_EQ(read_file(base / "l.bin.part"), "data");
  }
  json hd = piece_headers("l.bin", "4");
  hd["X-Ordra-Last"] = "1";  // header names without regard to letter case
  EXPECT_EQ(write("", hd)["json"], 4);
  EXPECT_EQ(read_file(base / "l.bin"), "data");
}

// The path header is form-decoded before it is checked: %2F and %20, '+' as a space, %26 as '&'. A
// bare '&' cuts the value, so "a&b.pdf" writes "a". %5C decodes to a backslash, which the check
// turns into a separator.
TEST_F(WriteDriver, PathDecoding) {
  fs::create_directories(base / "plans");
  EXPECT_EQ(write("1", piece_headers("plans%2Fa%20b.pdf", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "plans" / "a b.pdf"), "1");
  EXPECT_EQ(write("22", piece_headers("plans/a+b.pdf", "0", true))["json"], 2);
  EXPECT_EQ(read_file(base / "plans" / "a b.pdf"), "22");
  EXPECT_EQ(write("3", piece_headers("a%26b.pdf", "0", true))["json"], 1);
  EXPECT_TRUE(fs::exists(base / "a&b.pdf"));
  EXPECT_EQ(write("4", piece_headers("a&b.pdf", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "a"), "4");
  EXPECT_EQ(write("5", piece_headers("caf%C3%A9.txt", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "caf\xC3\xA9.txt"), "5");
  EXPECT_EQ(write("6", piece_headers("back%5Cslash.txt", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "back" / "slash.txt"), "6");
  // Header texts are visible ASCII and tabs only.
  EXPECT_EQ(error_of(write("x", piece_headers("caf\xC3\xA9.txt", "0"))), "no path");
  EXPECT_EQ(error_of(write("x", {{"x-ordra-at", "0"}})), "no path");
  // Checks run in this order: the path header must be present and readable, then the offset must
  // parse, then the decoded path must pass. So an empty path with a bad offset reports "no
  // offset".
  EXPECT_EQ(error_of(write("x", {{"x-ordra-at", "bad"}})), "no path");  // tested before the offset
  EXPECT_EQ(error_of(write("x", piece_headers("", "0"))), "bad path");
  EXPECT_EQ(error_of(write("x", piece_headers("", "bad"))), "no offset");
  // %2E%2E decodes to "..", and %3A to ':', and both fail the path check.
  EXPECT_EQ(error_of(write("x", piece_headers("%2E%2E/x", "0"))), "bad path");
  EXPECT_EQ(error_of(write("x", piece_headers("a%3Ab", "0"))), "bad path");
  // An invalid byte becomes U+FFFD, which is a valid character of a name.
  EXPECT_EQ(write("7", piece_headers("bad%FF.txt", "0", true))["json"], 1);
  EXPECT_EQ(read_file(base / "bad\xEF\xBF\xBD.txt"), "7");
}

// Missing folders are created with the first piece, before any last piece.
TEST_F(WriteDriver, MakesMissingFolders) {
  EXPECT_EQ(write("abc", piece_headers("new/deeper/file.bin", "0"))["json"], 3);
  EXPECT_TRUE(fs::is_directory(base / "new" / "deeper"));
  EXPECT_EQ(write("de", piece_headers("new/deeper/file.bin", "3", true))["json"], 5);
  EXPECT_EQ(fs::file_size(base / "new" / "deeper" / "file.bin"), 5u);
  EXPECT_FALSE(fs::exists(base / "new" / "deeper" / "file.bin.part"));
}

// Until the last piece the target keeps its old bytes, and reading it meanwhile returns them.
TEST_F(WriteDriver, ExistingTargetReplacedOnlyAtTheLastPiece) {
  write_file(base / "doc.bin", "OLD CONTENT");
  EXPECT_EQ(write("new-1", piece_headers("doc.bin", "0"))["json"], 5);
  EXPECT_EQ(h.call("ordra_read", {{"path", "doc.bin"}, {"at", 0}, {"len", 100}})["raw"],
            base64("OLD CONTENT"));
  EXPECT_EQ(write("new-2", piece_headers("doc.bin", "5"))["json"], 10);
  EXPECT_EQ(read_file(base / "doc.bin"), "OLD CONTENT");
  EXPECT_EQ(write("!", piece_headers("doc.bin", "10", true))["json"], 11);
  EXPECT_EQ(read_file(base / "doc.bin"), "new-1new-2!");
}

// All transfer state lives in the work file. A new run measures its 16 bytes, so offset 9 is
// refused and 16 continues the transfer.
TEST_F(WriteDriver, InterruptedBetweenPiecesAndContinuedAfterARestart) {
  write_file(base / "doc.bin", "OLD");
  EXPECT_EQ(write("piece-1|", piece_headers("doc.bin", "0"))["json"], 8);
  EXPECT_EQ(write("piece-2|", piece_headers("doc.bin", "8"))["json"], 16);
  EXPECT_EQ(h.finish(), 0);  // the program ends between two pieces
  EXPECT_EQ(read_file(base / "doc.bin"), "OLD");
  EXPECT_EQ(read_file(base / "doc.bin.part"), "piece-1|piece-2|");
  // The work file is the only state: a new run takes the transfer up where it stopped.
  InProcessProgram again(options_for(user));
  EXPECT_EQ(again.call_raw("ordra_write", "x", piece_headers("doc.bin", "9"))["error"],
            "offset does not match");
  EXPECT_EQ(again.call_raw("ordra_write", "end", piece_headers("doc.bin", "16", true))["json"], 19);
  EXPECT_EQ(read_file(base / "doc.bin"), "piece-1|piece-2|end");
  EXPECT_FALSE(fs::exists(base / "doc.bin.part"));
}

// The raw-body check and the 32 MiB size check run before any header is read, so a body of
// 33554433 bytes with no headers still gives "piece too big".
TEST_F(WriteDriver, BodyChecksComeFirst) {
  EXPECT_EQ(error_of(h.call("ordra_write", {{"x", 1}})), "raw body expected");
  // No headers at all, and a body one byte over 32 MiB.
  EXPECT_EQ(error_of(write(std::string(33554433, 'z'), json::object())), "piece too big");
}

// Exactly 33554432 bytes pass. The last byte differs from the rest, so a cut or shifted file would
// not compare equal.
TEST_F(WriteDriver, LargestPiece) {
  std::string piece(33554432, 'p');
  piece.back() = 'q';
  EXPECT_EQ(write(piece, piece_headers("big.bin", "0", true))["json"], 33554432);
  EXPECT_EQ(read_file(base / "big.bin"), piece);
}

// A link at any step, or as the target, gives "bad path" before anything is written.
TEST_F(WriteDriver, LinksCannotLeadOut) {
  ASSERT_EQ(::symlink(outside.c_str(), (base / "out").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (base / "f.txt").c_str()), 0);
  fs::create_directories(base / "a" / "b");
  ASSERT_EQ(::symlink(outside.c_str(), (base / "a" / "b" / "c").c_str()), 0);
  for (const char* p : {"out", "out/secret.txt", "out/new.txt", "out/new/deeper/x.txt", "f.txt",
                        "a/b/c/secret.txt", "a/b/c/made/x.bin"}) {
    EXPECT_EQ(error_of(write("evil", piece_headers(p, "0", true))), "bad path") << p;
  }
  // A work file name that is a link is never followed.
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (base / "w.txt.part").c_str()), 0);
  // A link at the work-file name gives the system's too-many-links error at offset 0 and at 6
  // alike, and the outside folder still holds only its one file.
  EXPECT_EQ(error_of(write("evil", piece_headers("w.txt", "0", true))),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(error_of(write("evil", piece_headers("w.txt", "6", true))),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(base / "w.txt"));
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  std::vector<std::string> outside_names;
  for (const auto& e : fs::directory_iterator(outside)) outside_names.push_back(e.path().string());
  EXPECT_EQ(outside_names.size(), 1u);
}

// Moving the work file onto a folder fails with "Is a directory". The work file keeps its bytes,
// and the folder and its contents stay.
TEST_F(WriteDriver, RenameFailureKeepsTheWorkFile) {
  fs::create_directories(base / "dir" / "inner");
  EXPECT_EQ(error_of(write("data", piece_headers("dir", "0", true))),
            "Is a directory (os error 21)");
  EXPECT_EQ(read_file(base / "dir.part"), "data");
  EXPECT_TRUE(fs::is_directory(base / "dir" / "inner"));
}

// Calls write_piece directly on real files. An empty piece at the matching offset returns the
// current size, 2, and leaves the target "old". Only the last piece replaces it with "abcd".
TEST(WritePiece, WorkFileAndTarget) {
  TempDir dir;
  fs::path target = dir.path() / "t.bin";
  auto bytes = [](const char* s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s), std::strlen(s));
  };
  write_file(target, "old");
  sys::FsEnv& env = sys::FsEnv::real();
  EXPECT_EQ(docfolder::write_piece(env, target, 0, false, bytes("ab")).value(), 2u);
  EXPECT_EQ(docfolder::write_piece(env, target, 1, false, bytes("zz")).error().text(),
            "offset does not match");
  EXPECT_EQ(docfolder::write_piece(env, target, 2, false, bytes("")).value(), 2u);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(docfolder::write_piece(env, target, 2, true, bytes("cd")).value(), 4u);
  EXPECT_EQ(read_file(target), "abcd");
  EXPECT_FALSE(fs::exists(dir.path() / "t.bin.part"));
  // A folder where the work file would be.
  fs::create_directories(dir.path() / "u.bin.part");
  EXPECT_EQ(docfolder::write_piece(env, dir.path() / "u.bin", 0, true, bytes("x")).error().text(),
            "Is a directory (os error 21)");
}

// One byte over 32 MiB is refused. At exactly 33554432 bytes the size passes, and with no headers
// the next check answers "no path". A JSON body gets "raw body expected".
TEST(WriteCommand, PieceTooBigInProcess) {
  LocalApp t;
  auto call = t.call("ordra_write", fw::Buffer::allocate(33554433));
  EXPECT_EQ(docfolder::ordra_write(call).text, "piece too big");
  auto largest = t.call("ordra_write", fw::Buffer::allocate(33554432));
  EXPECT_EQ(docfolder::ordra_write(largest).text, "no path");
  auto json_call = t.call("ordra_write", fw::Json::array());
  EXPECT_EQ(docfolder::ordra_write(json_call).text, "raw body expected");
}

}  // namespace
}  // namespace ordra::testing
