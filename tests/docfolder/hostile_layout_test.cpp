// Hostile layouts of the document folder thrown at every command that takes a page path,
// through the driver's requests to the program in the test process: links at every step, at
// ".floors" and ".part" names, hard links, FIFOs, long and deep names. Whatever each call answers,
// nothing outside the document folder changes and the user's files inside stay as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "in_process_program.h"
#include "tiny_model.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ordra::testing::InProcessProgram;
using ordra::testing::kModel;
using ordra::testing::options_for;
using ordra::testing::read_file;
using ordra::testing::UserFolders;
using ordra::testing::write_file;

// Every entry below `root`: a file's bytes, a link's target, or a folder mark.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    std::string key = fs::relative(p, root).string();
    if (it->is_symlink()) {
      out[key] = "link:" + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      out[key] = "dir";
    } else if (it->is_regular_file()) {
      out[key] = read_file(p);
    } else {
      out[key] = "special";
    }
  }
  return out;
}

void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

struct Layout {
  std::string what;
  std::function<void(const fs::path& base, const fs::path& outside)> make;
  std::vector<std::string> paths;  // page paths that lead at the hostile entries
};

struct Hostile : ::testing::Test {
  UserFolders user;
  fs::path base;
  fs::path outside = user.root.path() / "outside";

  void SetUp() override {
    fs::create_directories(user.document_folder());
    base = fs::canonical(user.document_folder());
    fs::create_directories(outside / "sub");
    write_file(outside / "secret.txt", "secret");
    write_file(outside / "secret2.txt", "secret2");
    write_file(outside / "sub" / "deep.txt", "deep");
    // The user's own files inside, which no call of the table may lose.
    write_file(base / "keep.pdf", "%PDF-keep");
    write_file(base / "m.ifc", kModel);
    fs::create_directories(base / "plans");
    write_file(base / "plans" / "p.pdf", "%PDF-p");
  }

  // Every command that takes a page path, with `path` (the split first, while the model is
  // still there; the writes and the delete may legitimately replace or remove the target).
  std::vector<json> run_all(ordra::testing::ProgramClient& h, const std::string& path) {
    std::vector<json> answers;
    answers.push_back(h.call("ordra_list", {{"dir", path}}));
    answers.push_back(h.call("ordra_read", {{"path", path}, {"at", 0}, {"len", 100}}));
    answers.push_back(h.call("ordra_show", {{"path", path}}));
    answers.push_back(h.call("ordra_ifc_split", {{"path", path}}));
    answers.push_back(
        h.call_raw("ordra_write", "EVIL", {{"x-ordra-path", path}, {"x-ordra-at", "0"}}));
    answers.push_back(
        h.call_raw("ordra_write", "EVIL",
                   {{"x-ordra-path", path}, {"x-ordra-at", "4"}, {"x-ordra-last", "1"}}));
    answers.push_back(
        h.call_raw("ordra_write", "EVIL",
                   {{"x-ordra-path", path}, {"x-ordra-at", "0"}, {"x-ordra-last", "1"}}));
    answers.push_back(h.call("ordra_delete", {{"path", path}}));
    return answers;
  }
};

TEST_F(Hostile, NothingOutsideChangesAndNothingInsideIsLost) {
  const std::string up = "../../../outside";  // from Documents/Ordra/x up to the root
  const Layout layouts[] = {
      {"link to an outside folder",
       [](auto& b, auto& o) { link(o, b / "out"); },
       {"out", "out/secret.txt", "out/new.pdf", "out/sub/deep.txt", "out/sub/new/x.pdf",
        "out/missing/x.pdf"}},
      {"link deep down",
       [](auto& b, auto& o) { link(o, b / "a" / "b" / "c" / "d" / "e"); },
       {"a/b/c/d/e", "a/b/c/d/e/secret.txt", "a/b/c/d/e/sub", "a/b/c/d/e/new.pdf"}},
      {"relative link upwards",
       [up](auto& b, auto&) { link(up, b / "up"); },
       {"up/secret.txt", "up/made/x.pdf"}},
      {"links as targets",
       [](auto& b, auto& o) {
         link(o / "secret.txt", b / "f.pdf");
         link(o / "not-yet.txt", b / "dangling.pdf");
         link(o / "secret.txt", b / "f.ifc");
       },
       {"f.pdf", "dangling.pdf", "f.ifc"}},
      {"links at work-file names",
       [](auto& b, auto& o) {
         link(o / "secret.txt", b / "w.pdf.part");
         ASSERT_EQ(::link((o / "secret2.txt").c_str(), (b / "h.pdf.part").c_str()), 0);
       },
       {"w.pdf", "h.pdf"}},
      {"hard link as target",
       [](auto& b, auto& o) {
         ASSERT_EQ(::link((o / "secret2.txt").c_str(), (b / "hl.pdf").c_str()), 0);
       },
       {"hl.pdf"}},
      {"output folder links",
       [](auto& b, auto& o) {
         write_file(b / "mm.ifc", kModel);
         link(".", b / "mm.ifc.floors");
         write_file(b / "n.ifc", kModel);
         link(o, b / "n.ifc.floors");
         write_file(b / "q.ifc", kModel);
         link(b / "plans", b / "q.ifc.floors");
       },
       {"mm.ifc", "n.ifc", "q.ifc"}},
      {"links in the output folder",
       [](auto& b, auto& o) {
         write_file(b / "p.ifc", kModel);
         link(o / "secret.txt", b / "p.ifc.floors" / "01-L1.ifc.part");
         link(o / "secret.txt", b / "p.ifc.floors" / "01-L1.ifc");
         ASSERT_EQ(::link((o / "secret2.txt").c_str(), (b / "p.ifc.floors" / "x.txt").c_str()), 0);
       },
       {"p.ifc"}},
      {"FIFOs",
       [](auto& b, auto&) {
         ASSERT_EQ(::mkfifo((b / "pipe.pdf").c_str(), 0600), 0);
         ASSERT_EQ(::mkfifo((b / "pipe.ifc").c_str(), 0600), 0);
         ASSERT_EQ(::mkfifo((b / "fp.pdf.part").c_str(), 0600), 0);
       },
       {"pipe.pdf", "pipe.ifc", "fp.pdf"}},
      {"long and deep names",
       [](auto& b, auto&) {
         write_file(b / (std::string(156, 'n') + ".ifc"), kModel);
         fs::create_directories(b / "1/2/3/4/5");
         write_file(b / "1/2/3/4/5/six.ifc", kModel);
       },
       {std::string(156, 'n') + ".ifc", "1/2/3/4/5/six.ifc", std::string(161, 'x')}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    layout.make(base, outside);
    const auto outside_before = snapshot(outside);
    InProcessProgram h(options_for(user));
    for (const std::string& path : layout.paths) {
      SCOPED_TRACE(path.substr(0, 40));
      auto answers = run_all(h, path);
      for (const json& a : answers)
        EXPECT_TRUE(a.contains("json") || a.contains("error") || a.contains("raw")) << a.dump();
      EXPECT_EQ(snapshot(outside), outside_before);
      EXPECT_EQ(read_file(base / "keep.pdf"), "%PDF-keep");
      EXPECT_EQ(read_file(base / "m.ifc"), kModel);
      EXPECT_EQ(read_file(base / "plans" / "p.pdf"), "%PDF-p");
    }
    EXPECT_EQ(h.finish(), 0);
  }
}

}  // namespace
