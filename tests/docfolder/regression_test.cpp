// The document-folder faults found by trying the program as a hostile page would, each as it
// was reproduced: through the driver's requests to the program in the test process (a PDF on
// the command line: to the driver program), or on their own where a folder must be swapped
// between the check and the use.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "docfolder/commands.h"
#include "docfolder/folder.h"
#include "in_process_program.h"
#include "local_app.h"
#include "sys/fs_env.h"
#include "tiny_model.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ordra::testing::HeadlessClient;
using ordra::testing::InProcessProgram;
using ordra::testing::kModel;
using ordra::testing::LocalApp;
using ordra::testing::read_file;
using ordra::testing::UserFolders;
using ordra::testing::write_file;

const std::string kLoop = "Too many levels of symbolic links (os error 40)";

struct Boundary : ::testing::Test {
  UserFolders user;
  fs::path base;
  fs::path outside = user.root.path() / "outside";
  std::unique_ptr<InProcessProgram> h;

  void SetUp() override {
    fs::create_directories(user.document_folder());
    base = fs::canonical(user.document_folder());
    fs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
    h = std::make_unique<InProcessProgram>(ordra::testing::options_for(user));
  }
  std::string error_of(const json& a) { return a.value("error", "<no error: " + a.dump() + ">"); }
  json split(const std::string& path) { return h->call("ordra_ifc_split", {{"path", path}}); }
};

TEST_F(Boundary, SplitThroughALinkedOutputFolderDeletesNothing) {
  write_file(base / "a.ifc", kModel);
  write_file(base / "report.pdf", "%PDF-user");
  fs::create_directories(base / "plans");
  write_file(base / "plans" / "p.pdf", "%PDF-p");
  for (const char* target : {".", "plans"}) {
    fs::remove(base / "a.ifc.floors");
    ASSERT_EQ(::symlink(target, (base / "a.ifc.floors").c_str()), 0);
    EXPECT_EQ(error_of(split("a.ifc")), "bad path") << target;
    EXPECT_EQ(read_file(base / "a.ifc"), kModel);
    EXPECT_EQ(read_file(base / "report.pdf"), "%PDF-user");
    EXPECT_EQ(read_file(base / "plans" / "p.pdf"), "%PDF-p");
  }
}

TEST_F(Boundary, SplitNeverWritesThroughALinkedWorkFile) {
  write_file(base / "m.ifc", kModel);
  fs::create_directories(base / "m.ifc.floors");
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(),
                      (base / "m.ifc.floors" / "01-L1.ifc.part").c_str()),
            0);
  EXPECT_EQ(error_of(split("m.ifc")), kLoop);
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(base / "m.ifc.floors" / "01-L1.ifc"));
  EXPECT_TRUE(fs::is_symlink(base / "m.ifc.floors" / "01-L1.ifc.part"));
  // Removed, the same split goes through.
  fs::remove(base / "m.ifc.floors" / "01-L1.ifc.part");
  json a = split("m.ifc");
  ASSERT_TRUE(a.contains("json")) << a.dump();
  EXPECT_EQ(a["json"]["pieces"][0]["file"], "01-L1.ifc");
}

TEST_F(Boundary, HardLinkedWorkFileIsRefusedLikeALink) {
  ASSERT_EQ(::link((outside / "secret.txt").c_str(), (base / "x.part").c_str()), 0);
  for (const char* at : {"0", "6"}) {
    json a = h->call_raw("ordra_write", "EVIL",
                         {{"x-ordra-path", "x"}, {"x-ordra-at", at}, {"x-ordra-last", "1"}});
    EXPECT_EQ(error_of(a), kLoop) << at;
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(base / "x"));
}

TEST_F(Boundary, OpenedPdfThatIsAFifoAnswersWithoutWaiting) {
  const fs::path fifo = user.root.path() / "x.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  h.reset();
  HeadlessClient c(user, HeadlessClient::Options{user.root.path(), {fifo.string()}});
  EXPECT_EQ(c.call("ordra_pdf_read", {{"at", 0}, {"len", 10}}), json({{"raw", ""}}));
  EXPECT_EQ(c.call("ordra_pdf_count"), json({{"json", 1}}));
}

TEST_F(Boundary, EveryReportedPieceCanBeRead) {
  // A storey named with 40 four-byte letters: its cleaned name alone holds 160 bytes.
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\\X2\\D840DC00\\X0\\";  // U+20000, a letter
  std::string model = kModel;
  model.replace(model.find("'L1'"), 4, "'" + name + "'");
  write_file(base / "m.ifc", model);
  json a = split("m.ifc");
  ASSERT_TRUE(a.contains("json")) << a.dump();
  const std::string file = a["json"]["pieces"][0]["file"];
  // Cut after a whole letter: 38 of them fit beside "01-" and ".ifc".
  std::string letters;
  for (int i = 0; i < 38; ++i) letters += "\xF0\xA0\x80\x80";
  EXPECT_EQ(file, "01-" + letters + ".ifc");
  json bytes = h->call("ordra_read", {{"path", "m.ifc.floors/" + file}, {"at", 0}, {"len", 9}});
  EXPECT_EQ(bytes, json({{"raw", ordra::testing::base64("ISO-10303")}}));
}

// Runs `at_use` right before the target "x.pdf" (or its work file) is opened or removed,
// after every check of its path.
class AtTargetUse : public sys::FsEnvWrapper {
 public:
  AtTargetUse() : FsEnvWrapper(sys::FsEnv::real()) {}
  sys::Result<int> open_at(int dir, const char* name, int flags, unsigned mode) override {
    if (is_target(name)) at_use();
    return target().open_at(dir, name, flags, mode);
  }
  sys::Status unlink_at(int dir, const char* name, int flags) override {
    if (is_target(name)) at_use();
    return target().unlink_at(dir, name, flags);
  }
  std::function<void()> at_use;

 private:
  static bool is_target(std::string_view name) { return name == "x.pdf" || name == "x.pdf.part"; }
};

// A folder swapped for a link between the check and the use: the use stays with the folder
// that was checked.
TEST(BoundarySwap, FolderSwappedAfterTheCheckIsNotFollowed) {
  AtTargetUse env;
  LocalApp t;
  t.use_env(env);
  const fs::path base = fs::canonical(*docfolder::document_folder(t.ref()));
  const fs::path outside = t.user.root.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "x.pdf", "secret");
  fs::create_directories(base / "a");
  write_file(base / "a" / "x.pdf", "inside");
  env.at_use = [&] {
    if (fs::is_symlink(base / "a")) return;
    fs::rename(base / "a", base / "a-moved");
    fs::create_directory_symlink(outside, base / "a");
  };
  auto undo = [&] {
    fs::remove(base / "a");
    fs::rename(base / "a-moved", base / "a");
  };

  auto read = t.call("ordra_read", fw::Json::object());
  EXPECT_EQ(std::string(docfolder::ordra_read(read, "a/x.pdf", 0, 100).raw.view()), "inside");
  undo();

  fw::Headers headers({{"x-ordra-path", "a/x.pdf"}, {"x-ordra-at", "0"}, {"x-ordra-last", "1"}});
  auto write = t.call("ordra_write", fw::Buffer::copy_of(std::string_view("new")), headers);
  EXPECT_EQ(docfolder::ordra_write(write).text, "3");
  EXPECT_EQ(read_file(base / "a-moved" / "x.pdf"), "new");
  undo();

  EXPECT_EQ(docfolder::ordra_delete(t.ref(), "a/x.pdf").text, "null");
  EXPECT_FALSE(fs::exists(base / "a-moved" / "x.pdf"));
  undo();

  EXPECT_EQ(read_file(outside / "x.pdf"), "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

}  // namespace
