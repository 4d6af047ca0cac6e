// Importing an AI folder through the driver's scripted folder picker: the program in the test
// process, or the driver program where a limit is set on its process.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ai_folders.h"
#include "in_process_program.h"
#include "own_ai_folder.h"
#include "program_harness.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::HeadlessClient;
using ordra::testing::InProcessProgram;
using ordra::testing::kBundleId;
using ordra::testing::make_ai_folder;
using ordra::testing::options_for;
using ordra::testing::own_ai_folder;
using ordra::testing::ProgramClient;
using ordra::testing::read_file;
using ordra::testing::StandinOptions;
using ordra::testing::UserFolders;
using ordra::testing::write_file;

// Only the folder's top-level names, without recursion, so a test can compare the exact set of
// entries an import left.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// The answer that ordra_ai_ready and a finished ordra_ai_add give: the readiness of the AI folders
// and whether a vision model is there.
nlohmann::json status(bool ready, bool vision) {
  return {{"json", {{"ready", ready}, {"vision", vision}}}};
}

// The picker's answer has to be queued before the call, since the picker is asked while
// ordra_ai_add runs; a null answer acts as a cancelled picker.
nlohmann::json import(ProgramClient& client, const nlohmann::json& answer) {
  client.request({{"dialog", {answer}}});
  return client.call("ordra_ai_add");
}

// The source also holds a partial download, an empty file, a subfolder and a symbolic link. Only
// plain files are copied, so the partial and empty files arrive while "sub" and "link.gguf" do
// not.
TEST(Import, FlatFolderCopiesEveryPlainFileAndNothingElse) {
  UserFolders user;
  fs::path source = user.root / "usb" / "ai";
  make_ai_folder(source, {}, false, true);
  write_file(source / "model.gguf.part", "partial");
  write_file(source / "paused", "");
  fs::create_directories(source / "sub");
  write_file(source / "sub" / "inner.txt", "inner");
  fs::create_symlink(source / "model.gguf", source / "link.gguf");
  InProcessProgram client(options_for(user));
  EXPECT_EQ(import(client, source.string()), status(true, true));

  EXPECT_EQ(names_in(own_ai_folder(user)),
            (std::set<std::string>{"llama-server", "libggml.so.1", "model.gguf", "mmproj.gguf",
                                   "model.gguf.part", "paused"}));
  for (const char* name : {"llama-server", "libggml.so.1", "model.gguf", "mmproj.gguf"}) {
    EXPECT_EQ(read_file(own_ai_folder(user) / name), read_file(source / name)) << name;
  }
  // The program stays executable.
  EXPECT_EQ(fs::status(own_ai_folder(user) / "llama-server").permissions(),
            fs::status(source / "llama-server").permissions());
  // The picker's title names the product.
  auto events = client.events();
  // Exactly one event, so the import showed the picker once and no other dialog.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["dialog"], "pick_folder");
  EXPECT_EQ(events[0]["title"], "Ordra Quarry & Vendora \u00b7 ai");
}

// The copies are the program's own: a picked program that anyone may change or that runs as
// its owner becomes one only its user may change.
TEST(Import, ACopyIsNeverSetIdNorWritableByOthers) {
  UserFolders user;
  fs::path source = user.root / "usb" / "ai";
  make_ai_folder(source, {}, false, false);
  // 04777 is set-user-id plus writable by anyone, and 02666 is set-group-id plus writable by
  // anyone; the copies must come out as 0755 and 0644.
  ASSERT_EQ(::chmod((source / "llama-server").c_str(), 04777), 0);
  ASSERT_EQ(::chmod((source / "libggml.so.1").c_str(), 02666), 0);
  // A umask of 002 would still let the group write, so the expected 0755 and 0644 show that the
  // import drops those bits itself. The client closes inside the scope, before the umask is
  // restored.
  const mode_t before = ::umask(002);
  {
    InProcessProgram client(options_for(user));
    EXPECT_EQ(import(client, source.string()), status(true, false));
  }
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat((own_ai_folder(user) / "llama-server").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "octal " << std::oct << (st.st_mode & 07777);
  ASSERT_EQ(::stat((own_ai_folder(user) / "libggml.so.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "octal " << std::oct << (st.st_mode & 07777);
}

TEST(Import, DownloadLayoutLeavesTheEngineFolderBehind) {
  UserFolders user;
  fs::path source = user.root / "elsewhere" / "ai";
  make_ai_folder(source, {}, true, true);
  InProcessProgram client(options_for(user));
  // "engine.ok" now names an engine folder that the own folder lacks.
  EXPECT_EQ(import(client, source.string()), status(false, false));
  // Only plain files at the top of the picked folder are copied; the engine folder named by
  // "engine.ok" stays behind, so the own folder is not ready until a program is written beside it.
  EXPECT_EQ(names_in(own_ai_folder(user)),
            (std::set<std::string>{"engine.ok", "model.gguf", "mmproj.gguf"}));
  // With a program beside it, the own folder is ready.
  ordra::testing::write_engine(own_ai_folder(user), {});
  EXPECT_EQ(client.call("ordra_ai_ready"), status(true, true));
}

TEST(Import, PickingTheFolderThatHoldsAnAiFolder) {
  UserFolders user;
  // A sibling edition's data folder: picking it makes the import look in its "ai" subfolder.
  fs::path contour = user.data / (kBundleId.substr(0, kBundleId.rfind('.')) + ".ordracontour");
  make_ai_folder(contour / "ai", {}, true, false);
  InProcessProgram client(options_for(user));
  // The sibling stays ready, so the answer is ready although the own folder is not.
  EXPECT_EQ(import(client, contour.string()), status(true, false));
  EXPECT_EQ(names_in(own_ai_folder(user)), (std::set<std::string>{"engine.ok", "model.gguf"}));
}

TEST(Import, CancelAndRefusal) {
  UserFolders user;
  StandinOptions o;
  o.log = user.root / "starts.log";
  make_ai_folder(own_ai_folder(user), o);
  InProcessProgram client(options_for(user));
  auto before = client.call_raw("ordra_ai", R"({"standin":"info"})");
  ASSERT_TRUE(before.contains("raw")) << before.dump();
  pid_t server = nlohmann::json::parse(ordra::testing::unbase64(before["raw"]))["pid"];

  // A cancelled picker answers the current status and leaves the server running.
  EXPECT_EQ(import(client, nullptr), status(true, false));
  EXPECT_TRUE(ordra::testing::process_exists(server));
  fs::create_directories(user.root / "empty" / "ai");
  write_file(user.root / "empty" / "ai" / "model.gguf", "model only");
  // A folder holding an "ai" folder with a model but no program is refused, and so is a path that
  // does not exist.
  EXPECT_EQ(import(client, (user.root / "empty").string()),
            nlohmann::json({{"error", "not the ai folder"}}));
  EXPECT_EQ(import(client, (user.root / "missing").string()),
            nlohmann::json({{"error", "not the ai folder"}}));
  // Nothing stopped.
  EXPECT_TRUE(ordra::testing::process_exists(server));
  // One start only: neither a refusal nor a cancel started or replaced a server.
  EXPECT_EQ(ordra::testing::logged_starts(o.log).size(), 1u);

  // An import stops the server; the next chat starts a new one.
  fs::path source = user.root / "other";
  make_ai_folder(source, o);
  EXPECT_EQ(import(client, source.string()), status(true, false));
  EXPECT_FALSE(ordra::testing::process_exists(server));
  auto after = client.call_raw("ordra_ai", R"({"standin":"info"})");
  ASSERT_TRUE(after.contains("raw")) << after.dump();
  EXPECT_EQ(ordra::testing::logged_starts(o.log).size(), 2u);
}

TEST(Import, WithoutADataFolderNothingIsAsked) {
  // With no known folders, both the import and a chat fail with "no folder" before any picker is
  // shown, and readiness answers false.
  ordra::testing::run_program_with(std::nullopt, [](ordra::testing::Program& p) {
    auto added = p.call("ordra_ai_add", fw::Json::object());
    EXPECT_EQ(added.kind, fw::CommandReply::Kind::Error);
    EXPECT_EQ(added.text, "no folder");
    auto chat = p.chat("{}");
    EXPECT_EQ(chat.kind, fw::CommandReply::Kind::Error);
    EXPECT_EQ(chat.text, "no folder");
    EXPECT_EQ(p.call("ordra_ai_ready", fw::Json::object()).text,
              R"({"ready":false,"vision":false})");
    for (const auto& e : p.events()) EXPECT_FALSE(e.contains("dialog")) << e.dump();
  });
}

TEST(Import, NoFolderIsCreatedWhenRefused) {
  UserFolders user;
  InProcessProgram client(options_for(user));
  // The user's root holds no AI folder, and the refusal must leave no empty own folder behind.
  EXPECT_EQ(import(client, user.root.path().string()),
            nlohmann::json({{"error", "not the ai folder"}}));
  EXPECT_FALSE(fs::exists(own_ai_folder(user)));
}

TEST(Import, TheOwnFolderOntoItselfLosesNothing) {
  UserFolders user;
  const std::string model(300000, 'm');
  make_ai_folder(own_ai_folder(user), {}, false, true, model);
  // A folder whose files are the same files: a link to the own folder, and hard links.
  fs::create_directory_symlink(own_ai_folder(user), user.root / "linked");
  fs::create_directories(user.root / "hard");
  for (const char* name : {"llama-server", "model.gguf"}) {
    fs::create_hard_link(own_ai_folder(user) / name, user.root / "hard" / name);
  }
  InProcessProgram client(options_for(user));
  for (const fs::path& pick : {own_ai_folder(user), user.root / "linked", user.root / "hard"}) {
    EXPECT_EQ(import(client, pick.string()), status(true, true)) << pick;
    EXPECT_EQ(read_file(own_ai_folder(user) / "model.gguf"), model) << pick;
    EXPECT_EQ(fs::file_size(own_ai_folder(user) / "llama-server"),
              fs::file_size(user.root / "hard" / "llama-server"));
    // The count stays 2, so the own file is still the same file as its hard link and was left in
    // place rather than rewritten.
    EXPECT_EQ(fs::hard_link_count(own_ai_folder(user) / "model.gguf"), 2u) << pick;
  }
}

TEST(Import, CopyFailingHalfWayLeavesTheOldFileWhole) {
  UserFolders user;
  make_ai_folder(own_ai_folder(user), {}, false, false, "old model");
  fs::path source = user.root / "new";
  make_ai_folder(source, {}, false, false, std::string(1 << 20, 'n'));
  // A file-size limit makes the large copy fail part of the way through, as a full disk does.
  ::signal(SIGXFSZ, SIG_IGN);
  HeadlessClient client(user);
  // 64 KiB for both the soft and the hard limit: the 1 MiB model (1 << 20 bytes) passes it part of
  // the way through, while the other files stay below it.
  rlimit limit{64 * 1024, 64 * 1024};
  ASSERT_EQ(::prlimit(client.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  EXPECT_EQ(import(client, source.string()),
            nlohmann::json({{"error", "File too large (os error 27)"}}));
  // The old model survives whole, so the copy goes into a separate work file and replaces the
  // target only when it is complete.
  EXPECT_EQ(read_file(own_ai_folder(user) / "model.gguf"), "old model");
  // No work file is left behind.
  EXPECT_EQ(names_in(own_ai_folder(user)),
            (std::set<std::string>{"llama-server", "libggml.so.1", "model.gguf"}));
  ::signal(SIGXFSZ, SIG_DFL);
}

TEST(Import, WorkFilesLeftByAnEarlierImportAreRemoved) {
  UserFolders user;
  const fs::path own = own_ai_folder(user);
  make_ai_folder(own, {}, false, false, "old model");
  // What a killed import leaves: hidden work files beside their targets.
  write_file(own / ".model.gguf.copy-0123456789ab", std::string(300000, 'w'));
  write_file(own / ".libggml.so.1.copy-00ff00ff00ff", "w");
  // Names of another form are the user's and stay.
  const std::set<std::string> others = {".model.gguf.copy-0123", "notes.copy-0123456789ab",
                                        ".model.gguf.copy-0123456789AB"};
  for (const auto& name : others) write_file(own / name, "keep");
  fs::path source = user.root / "new";
  make_ai_folder(source, {}, false, true, "new model");
  InProcessProgram client(options_for(user));
  EXPECT_EQ(import(client, source.string()), status(true, true));

  std::set<std::string> expected = others;
  expected.insert({"llama-server", "libggml.so.1", "model.gguf", "mmproj.gguf"});
  EXPECT_EQ(names_in(own), expected);
  // The new model replaced the old, and the leftover work files were removed without touching the
  // user's look-alikes.
  EXPECT_EQ(read_file(own / "model.gguf"), "new model");
}

}  // namespace
