// ordra_ifc_split through the driver's requests to the program in the test process, in a
// temporary user's folders, and its exact answer text on its own.
#include <gtest/gtest.h>

#include "framework/testing/headless_host.h"
#include "ifcsplit/command.h"
#include "in_process_program.h"
#include "support.h"

namespace ifctest {
namespace {

using nlohmann::json;
using ordra::testing::InProcessProgram;
using ordra::testing::options_for;
using ordra::testing::UserFolders;

// Two storeys in file order: #2 contains wall #4 through #5, and #3 contains nothing and has an
// escaped name. #6 aggregates both under the project, giving two pieces.
std::string small_model() {
  return step_file({
      "#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);",
      "#2=IFCBUILDINGSTOREY('a',$,'Ground floor',$,$,$,$,$,.ELEMENT.,0.);",
      "#3=IFCBUILDINGSTOREY('b',$,'Caf\\X2\\00E9\\X0\\',$,$,$,$,$,.ELEMENT.,0.);",
      "#4=IFCWALL('w',$,'W',$,$,$,$,$,$);",
      "#5=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#4),#2);",
      "#6=IFCRELAGGREGATES('g',$,$,$,#1,(#2,#3));",
  });
}

// Sorted, so comparisons do not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

struct SplitCommand : ::testing::Test {
  UserFolders user;
  // Members start in declaration order, so user exists before base reads its document folder and
  // before the program gets options for it.
  fs::path base = user.document_folder();
  InProcessProgram h{options_for(user)};

  void SetUp() override {
    // Every answer carries a "json" key on success or an "error" key on failure; the helpers below
    // rely on that shape.
    ASSERT_TRUE(h.call("ordra_folder").contains("json"));
    // fs::canonical throws if the path does not exist; base is then used for every file the tests
    // write and read.
    base = fs::canonical(base);
  }
  // The path is sent as given, relative to the document folder, for the program to resolve and
  // check.
  json split(const std::string& path) { return h.call("ordra_ifc_split", {{"path", path}}); }
  // A success answer yields a marker holding the dumped answer, so an unexpected success shows up
  // readably in a failed comparison.
  std::string error_of(const json& a) { return a.value("error", "<no error: " + a.dump() + ">"); }
  // Creates any missing parent folders under base, then writes the bytes.
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((base / rel).parent_path());
    write_file(base / rel, bytes);
  }
};

TEST_F(SplitCommand, SplitsIntoTheFloorsFolderBesideTheInput) {
  put("models/house.ifc", small_model());
  json a = split("models/house.ifc");
  ASSERT_TRUE(a.contains("json")) << a.dump();
  const json& r = a["json"];
  // dir is the input path with ".floors" appended, still relative to the document folder.
  EXPECT_EQ(r["dir"], "models/house.ifc.floors");
  ASSERT_EQ(r["pieces"].size(), 2u);
  // Files get a two-digit position prefix and hyphens for spaces; name keeps the storey's own
  // text.
  EXPECT_EQ(r["pieces"][0]["file"], "01-Ground-floor.ifc");
  EXPECT_EQ(r["pieces"][0]["name"], "Ground floor");
  EXPECT_EQ(r["pieces"][0]["elements"], 1);
  EXPECT_EQ(r["pieces"][1]["file"], "02-Caf\xC3\xA9.ifc");
  EXPECT_EQ(r["pieces"][1]["name"], "Caf\xC3\xA9");
  // elements counts the wall contained in the ground floor; the second storey holds none.
  EXPECT_EQ(r["pieces"][1]["elements"], 0);
  const fs::path floors = base / "models" / "house.ifc.floors";
  EXPECT_EQ(names_in(floors),
            (std::vector<std::string>{"01-Ground-floor.ifc", "02-Caf\xC3\xA9.ifc"}));
  // bytes must equal each written file's size on disk.
  for (const auto& p : r["pieces"])
    EXPECT_EQ(p["bytes"], fs::file_size(floors / p["file"].get<std::string>()));
  // The answer's dir is a page path the folder commands accept.
  json listed = h.call("ordra_list", {{"dir", r["dir"]}});
  ASSERT_TRUE(listed.contains("json")) << listed.dump();
  EXPECT_EQ(listed["json"].size(), 2u);
}

// Only a final ".ifc" counts, in any letter case. A name that is just "ifc", an empty path and
// near misses are all refused.
TEST_F(SplitCommand, ExtensionCheck) {
  put("a.IFC", small_model());
  put("b.Ifc", small_model());
  put("c.ifc.bak", small_model());
  put("ifc", small_model());
  EXPECT_TRUE(split("a.IFC").contains("json"));
  EXPECT_TRUE(split("b.Ifc").contains("json"));
  for (const char* path : {"c.ifc.bak", "ifc", "", "x.if", "x.ifcx", "x.pdf"})
    EXPECT_EQ(error_of(split(path)), "not an IFC file") << path;
  // A refused path creates no output folder.
  EXPECT_FALSE(fs::exists(base / "c.ifc.bak.floors"));
}

// A folder named like a model, a missing file and a missing parent folder all answer "not found".
// Leaving the document folder, an absolute path and a reserved device name answer "bad path".
TEST_F(SplitCommand, InputMustBeAnExistingFile) {
  fs::create_directories(base / "folder.ifc");
  EXPECT_EQ(error_of(split("folder.ifc")), "not found");
  EXPECT_EQ(error_of(split("missing.ifc")), "not found");
  EXPECT_EQ(error_of(split("no/such/folder/a.ifc")), "not found");
  EXPECT_EQ(error_of(split("../a.ifc")), "bad path");
  EXPECT_EQ(error_of(split("/etc/a.ifc")), "bad path");
  EXPECT_EQ(error_of(split("con.ifc")), "bad path");
  // Neither failure leaves an output folder behind.
  EXPECT_FALSE(fs::exists(base / "folder.ifc.floors"));
  EXPECT_FALSE(fs::exists(base / "missing.ifc.floors"));
}

// A backslash works as a separator for finding the file, yet dir echoes the path as spelled,
// backslash included.
TEST_F(SplitCommand, BackslashesStayInDir) {
  put("models/house.ifc", small_model());
  json a = split("models\\house.ifc");
  ASSERT_TRUE(a.contains("json")) << a.dump();
  EXPECT_EQ(a["json"]["dir"], "models\\house.ifc.floors");
  EXPECT_TRUE(fs::is_directory(base / "models" / "house.ifc.floors"));
}

TEST_F(SplitCommand, EveryModelAPagePathNamesCanBeSplit) {
  // The output folder is made beside the input as a folder of its own, so neither a seventh
  // name, nor a name longer than 160 bytes with ".floors", nor a longer whole path stops it.
  const std::string long_name = std::string(156, 'n') + ".ifc";
  // 150 + 1 + 150 + 1 + 94 bytes plus 4 for ".ifc" make exactly 400, which the next line checks.
  const std::string deep =
      std::string(150, 'a') + "/" + std::string(150, 'b') + "/" + std::string(94, 'c') + ".ifc";
  ASSERT_EQ(deep.size(), 400u);
  for (const std::string& path : {std::string("a/b/c/d/e/f.ifc"), long_name, deep}) {
    // Only the first 20 bytes, so the long paths do not flood the trace.
    SCOPED_TRACE(path.substr(0, 20));
    put(path, small_model());
    json a = split(path);
    ASSERT_TRUE(a.contains("json")) << a.dump();
    // For each of the three paths, dir is the input plus ".floors".
    EXPECT_EQ(a["json"]["dir"], path + ".floors");
    const fs::path floors = base / (path + ".floors");
    ASSERT_EQ(a["json"]["pieces"].size(), 2u);
    for (const auto& piece : a["json"]["pieces"]) {
      EXPECT_EQ(fs::file_size(floors / piece["file"].get<std::string>()), piece["bytes"]);
    }
  }
}

// A repeated split must give an equal answer and equal piece bytes. Plain files left in the
// folder, a ".part" file among them, are removed; a sub-folder and its contents stay.
TEST_F(SplitCommand, SplittingAgainReplacesFilesAndKeepsSubFolders) {
  put("m.ifc", small_model());
  json first = split("m.ifc");
  ASSERT_TRUE(first.contains("json")) << first.dump();
  const fs::path floors = base / "m.ifc.floors";
  std::string piece = read_file(floors / "01-Ground-floor.ifc");
  write_file(floors / "user-notes.txt", "mine");
  write_file(floors / "03-Old.ifc.part", "left over");
  fs::create_directories(floors / "keep");
  write_file(floors / "keep" / "inside.txt", "kept");

  json second = split("m.ifc");
  ASSERT_TRUE(second.contains("json")) << second.dump();
  EXPECT_EQ(second, first);
  // user-notes.txt and 03-Old.ifc.part are gone; only the new pieces and keep remain.
  EXPECT_EQ(names_in(floors),
            (std::vector<std::string>{"01-Ground-floor.ifc", "02-Caf\xC3\xA9.ifc", "keep"}));
  EXPECT_EQ(read_file(floors / "01-Ground-floor.ifc"), piece);
  EXPECT_EQ(read_file(floors / "keep" / "inside.txt"), "kept");
}

// A model with no storey still gets its output folder, left empty, and an answer with an empty
// pieces array.
TEST_F(SplitCommand, ModelWithoutPieces) {
  put("empty.ifc", step_file({"#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);"}));
  json a = split("empty.ifc");
  ASSERT_TRUE(a.contains("json")) << a.dump();
  EXPECT_EQ(a["json"], json({{"dir", "empty.ifc.floors"}, {"pieces", json::array()}}));
  EXPECT_TRUE(names_in(base / "empty.ifc.floors").empty());
}

// Input the splitter cannot read is answered with the splitter's own message as the error.
TEST_F(SplitCommand, SplitterFailuresAreTheAnswer) {
  put("text.ifc", "hello\n");
  put("nodata.ifc", "ISO-10303-21;\nHEADER;\n");
  EXPECT_EQ(error_of(split("text.ifc")), "not an IFC file (no DATA section)");
  EXPECT_EQ(error_of(split("nodata.ifc")), "not an IFC file (no DATA section)");
  // The folder made for the output stays.
  EXPECT_TRUE(fs::is_directory(base / "text.ifc.floors"));
}

// The command must produce the same pieces, in the same order and with the same bytes, as
// split_ifc_file called directly on the fixture into a separate folder.
TEST_F(SplitCommand, FixtureModel) {
  REQUIRE_FIXTURES();
  fs::copy_file(*fixture_folder() / "fzk_haus.ifc", base / "haus.ifc");
  json a = split("haus.ifc");
  ASSERT_TRUE(a.contains("json")) << a.dump();
  auto direct =
      ifcsplit::split_ifc_file(*fixture_folder() / "fzk_haus.ifc", user.root.path() / "d");
  ASSERT_TRUE(direct) << direct.error().text();
  ASSERT_EQ(a["json"]["pieces"].size(), direct->size());
  for (std::size_t i = 0; i < direct->size(); ++i) {
    EXPECT_EQ(a["json"]["pieces"][i]["file"], (*direct)[i].file);
    EXPECT_EQ(read_file(base / "haus.ifc.floors" / (*direct)[i].file),
              read_file(user.root.path() / "d" / (*direct)[i].file));
  }
}

// The answer text itself: compact, keys in order.
class TestHost : public fw::testing::HeadlessHost {
 public:
  // known_folders hands back whatever the test stores in folders, pointing the app at the
  // temporary user's folders.
  sys::KnownFolders folders;
  sys::KnownFolders known_folders() override { return folders; }
};

// Calls ordra_ifc_split without the driver and compares the raw reply text, so spacing and key
// order matter, not only the JSON value.
TEST(SplitCommandText, CompactJsonWithKeysInOrder) {
  UserFolders user;
  TestHost host;
  host.folders.documents = user.documents;
  host.folders.home = user.home;
  host.folders.data_home = user.data;
  fw::AppContext context;
  context.identifier = "test.ordra.ifcsplit";
  auto app = fw::Builder().build(std::move(context), host);
  // The model is written before the command runs, under the same documents folder the host
  // reports.
  fs::create_directories(user.document_folder());
  write_file(user.document_folder() / "m.ifc", small_model());

  fw::CommandReply r;
  ifcsplit::ordra_ifc_split(
      app->ref(), "m.ifc", fw::ReplyChannel([&](fw::CommandReply reply) { r = std::move(reply); }));
  app->ref().drain();
  ASSERT_EQ(r.kind, fw::CommandReply::Kind::Json) << r.text;
  const fs::path floors = user.document_folder() / "m.ifc.floors";
  // Piece byte counts are read from the written files, since they depend on the writer's output.
  const std::string expected =
      cat(R"({"dir":"m.ifc.floors","pieces":[{"file":"01-Ground-floor.ifc","name":"Ground floor",)",
          R"("elements":1,"bytes":)", fs::file_size(floors / "01-Ground-floor.ifc"),
          R"(},{"file":"02-Caf)", "\xC3\xA9", R"(.ifc","name":"Caf)", "\xC3\xA9",
          R"(","elements":0,"bytes":)", fs::file_size(floors / "02-Caf\xC3\xA9.ifc"), "}]}");
  // Keys must come as dir then pieces, and per piece as file, name, elements, bytes, with no
  // whitespace.
  EXPECT_EQ(r.text, expected);
  app->ref().drain();
}

}  // namespace
}  // namespace ifctest
