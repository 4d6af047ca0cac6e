// ordra_pdf_write through the headless driver and in the test process: the checks, the lists,
// the record of work files in flight and the next start's sweep.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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
#include "sys/error.h"
#include "sys/fs_env.h"

namespace ordra::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ordra_pdf_write through the driver: an own output from an earlier run (on the written-PDF
// list), opened from the command line.
TEST(PdfWriteDriver, WritesAnOwnOutputFromTheMadeList) {
  UserFolders user;
  fs::path pdf = user.root.path() / "out.pdf";
  write_file(pdf, "%PDF-old");
  fs::path lists = user.data / ORDRA_TEST_BUNDLE_ID;
  fs::create_directories(lists);
  write_file(lists / "made-pdf.json", json::array({pdf.string()}).dump());
  HeadlessClient h(user, {.cwd = user.root.path(), .args = {pdf.string()}});
  EXPECT_EQ(h.call_raw("ordra_pdf_write", "%PDF-1.7 new", {{"x-ordra-at", "0"}})["json"], 12);
  EXPECT_EQ(read_file(pdf), "%PDF-old");
  EXPECT_EQ(h.call_raw("ordra_pdf_write", "!",
                       {{"x-ordra-at", "12"}, {"x-ordra-last", "1"}, {"x-ordra-n", "0"}})["json"],
            13);
  EXPECT_EQ(read_file(pdf), "%PDF-1.7 new!");
  EXPECT_EQ(
      h.call_raw("ordra_pdf_write", "%PDF-", {{"x-ordra-at", "0"}, {"x-ordra-n", "1"}})["error"],
      "no file");
}

struct PdfWrite : ::testing::Test {
  LocalApp t;
  fs::path pdf = t.user.root.path() / "copy.pdf";
  fs::path foreign = t.user.root.path() / "foreign.pdf";
  pdffile::Opened opened{{pdf, foreign}};

  void SetUp() override {
    write_file(foreign, "%PDF-foreign");
    pdffile::append_reserved_output(pdf);
  }
  fw::CommandReply write(const std::string& bytes, fw::Headers headers) {
    auto call = t.call("ordra_pdf_write", fw::Buffer::copy_of(bytes), std::move(headers));
    return pdffile::ordra_pdf_write(call, opened);
  }
  static fw::Headers headers(const char* at, const char* n = nullptr, bool last = false) {
    fw::Headers h;
    if (at) h.add("x-ordra-at", at);
    if (n) h.add("x-ordra-n", n);
    if (last) h.add("x-ordra-last", "1");
    return h;
  }
};

TEST_F(PdfWrite, Checks) {
  auto json_call = t.call("ordra_pdf_write", fw::Json::object(), headers("0"));
  EXPECT_EQ(pdffile::ordra_pdf_write(json_call, opened).text, "raw body expected");
  EXPECT_EQ(write(std::string(33554433, '%'), {}).text, "piece too big");
  EXPECT_EQ(write("%PDF-", headers(nullptr)).text, "no offset");
  EXPECT_EQ(write("%PDF-", headers("-1")).text, "no offset");
  EXPECT_EQ(write("%PDF-", headers("0", "2")).text, "no file");
  EXPECT_EQ(write("%PDF-", headers("0", "1")).text, "not a copy");
  EXPECT_EQ(read_file(foreign), "%PDF-foreign");
  EXPECT_FALSE(fs::exists(foreign.string() + ".part"));
  EXPECT_EQ(write("%PDF", headers("0")).text, "not a PDF");
  EXPECT_EQ(write("", headers("0", nullptr, true)).text, "not a PDF");
  EXPECT_EQ(write("%pdf-1.7", headers("0")).text, "not a PDF");
  EXPECT_FALSE(fs::exists(pdf.string() + ".part"));
}

TEST_F(PdfWrite, PiecesAndLists) {
  // A missing or unreadable x-ordra-n means entry 0.
  auto first = write("%PDF-", headers("0", "abc"));
  ASSERT_EQ(first.kind, fw::CommandReply::Kind::Json) << first.text;
  EXPECT_EQ(first.text, "5");
  // A refused first piece leaves the work file as it was.
  EXPECT_EQ(write("nope", headers("0")).text, "not a PDF");
  EXPECT_EQ(read_file(pdf.string() + ".part"), "%PDF-");
  EXPECT_EQ(write("x", headers("5")).text, "6");  // later pieces may hold anything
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
  explicit DieAfterRename(std::string name)
      : FsEnvWrapper(sys::FsEnv::real()), name_(std::move(name)) {}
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
  FailRenameTo(std::string name, int err)
      : FsEnvWrapper(sys::FsEnv::real()), name_(std::move(name)), err_(err) {}
  sys::Status rename_at(int a, const char* from, int b, const char* to) override {
    if (name_ == to) return sys::os_error(err_);
    return target().rename_at(a, from, b, to);
  }

 private:
  std::string name_;
  int err_;
};

// A kill between the copy's rename and the list update must not leave a copy that no later
// run counts as its own: the copy is on the written-PDF list once it is in place.
TEST_F(PdfWrite, AKillAfterTheCopyTookItsPlaceLeavesItOnTheMadeList) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DieAfterRename die("copy.pdf");
    t.use_env(die);
    (void)write("%PDF-1.7 whole", headers("0", nullptr, true));
    ::_exit(3);  // the rename never came
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(read_file(pdf), "%PDF-1.7 whole");
  auto made = pdffile::load_made_list(t.ref());
  EXPECT_EQ(made, std::vector<sys::Path>{pdf});
}

// A rename that fails answers its error and leaves the written-PDF list byte for byte as it
// was, also a list written by hand; without a list file before, none after.
TEST_F(PdfWrite, AFailedRenameLeavesTheMadeListAsItWas) {
  fs::path lists = t.user.data / "test.ordra.documents";
  FailRenameTo fail("copy.pdf", EACCES);
  t.use_env(fail);
  for (bool with_list : {true, false}) {
    const std::string before = "[ \"/earlier/a.pdf\" ]\n";
    if (with_list) {
      fs::create_directories(lists);
      write_file(lists / "made-pdf.json", before);
    }
    EXPECT_EQ(write("%PDF-x", headers("0", nullptr, true)).text, "Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(read_file(pdf.string() + ".part"), "%PDF-x");
    if (with_list) {
      EXPECT_EQ(read_file(lists / "made-pdf.json"), before);
      fs::remove(lists / "made-pdf.json");
    } else {
      EXPECT_FALSE(fs::exists(lists / "made-pdf.json"));
    }
  }
}

// The work file is on record from before its first byte until its rename.
TEST_F(PdfWrite, TheWorkFileIsOnRecordWhileInFlight) {
  fs::path record = t.user.data / "test.ordra.documents" / "pdf-work-files";
  fs::path part = pdf.string() + ".part";
  ASSERT_EQ(write("%PDF-", headers("0")).text, "5");
  struct stat st {};
  ASSERT_EQ(::stat(part.c_str(), &st), 0);
  auto entries = pdffile::parse_work_record(read_file(record));
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<pdffile::WorkEntry>{{part, static_cast<std::uint64_t>(st.st_dev),
                                                        static_cast<std::uint64_t>(st.st_ino)}}));
  // Starting again at offset 0 keeps the same file and the same single entry.
  ASSERT_EQ(write("%PDF-1", headers("0")).text, "6");
  EXPECT_EQ(pdffile::parse_work_record(read_file(record)), entries);
  ASSERT_EQ(write("!", headers("6", nullptr, true)).text, "7");
  EXPECT_EQ(read_file(pdf), "%PDF-1!");
  EXPECT_FALSE(fs::exists(record));
}

// A record that cannot be written fails the first piece and leaves no work file.
TEST_F(PdfWrite, AnUnwritableRecordLeavesNoWorkFile) {
  FaultEnv fault;
  fault.fail(FaultEnv::Rename, 1, ENOSPC);
  t.use_env(fault);
  EXPECT_EQ(write("%PDF-", headers("0")).text, "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(pdf.string() + ".part"));
}

TEST(WorkRecord, ReadsOnlyItsOwnLines) {
  std::vector<pdffile::WorkEntry> entries = {{"/a b/\xFF\n.part", 1, 2},
                                             {"/x.pdf.part", 18446744073709551615u, 0}};
  std::string text = pdffile::encode_work_record(entries);
  EXPECT_EQ(pdffile::parse_work_record(text), entries);
  EXPECT_EQ(pdffile::parse_work_record(""), std::vector<pdffile::WorkEntry>{});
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
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.call("ordra_pdf_copy").contains("json"));
    for (const char* n : {"1", "2", "3"}) {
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
  fs::rename(docs / "new", replaced);
  fs::remove(linked);
  fs::create_symlink(pdf, linked);
  write_file(docs / "Other - Ordra.pdf.part", "never made by the program");
  fs::create_directories(lists);
  write_file(lists / "made-pdf.json.0123456789ab", "[]");
  {
    HeadlessClient h(user, {.cwd = docs, .args = {pdf.string()}});
    EXPECT_EQ(h.call("ordra_pdf_count").value("json", -1), 1);
  }
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read_file(replaced), "someone else's");
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(read_file(pdf), "%PDF-original");
  EXPECT_EQ(read_file(docs / "Other - Ordra.pdf.part"), "never made by the program");
  EXPECT_FALSE(fs::exists(lists / "made-pdf.json.0123456789ab"));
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
    EXPECT_EQ(second.call("ordra_pdf_count").value("json", -1), 1);
  }
  EXPECT_EQ(first
                .call_raw("ordra_pdf_write", "end",
                          {{"x-ordra-at", "5"}, {"x-ordra-n", "1"}, {"x-ordra-last", "1"}})
                .value("json", -1),
            8);
  EXPECT_EQ(read_file(docs / "Plan - Ordra.pdf"), "%PDF-end");
}

}  // namespace
}  // namespace ordra::testing
