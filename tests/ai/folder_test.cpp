// Readiness of an AI folder, the engine program that "engine.ok" names, and the sibling
// search as the page sees it through ordra_ai_ready.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/folder.h"
#include "headless_client.h"
#include "program_harness.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::TempDir;
using ordra::testing::write_file;

struct EngineOkCase {
  const char* name;
  std::optional<std::string> engine_ok;  // none: no "engine.ok"
  const char* engine_dir;                // a folder holding "llama-server", or nullptr
  bool flat_program;                     // "llama-server" directly in the folder
  const char* expected;                  // the engine program path, relative
  bool ready;
};

class EngineOk : public ::testing::TestWithParam<EngineOkCase> {};

TEST_P(EngineOk, ChoosesTheProgram) {
  const auto& c = GetParam();
  TempDir dir;
  fs::path folder = dir / "ai";
  fs::create_directories(folder);
  write_file(folder / "model.gguf", "model");
  if (c.engine_ok) write_file(folder / "engine.ok", *c.engine_ok);
  if (c.engine_dir) {
    fs::create_directories(folder / c.engine_dir);
    write_file(folder / c.engine_dir / "llama-server", "program");
  }
  if (c.flat_program) write_file(folder / "llama-server", "program");
  EXPECT_EQ(ai::engine_program_path(folder), folder / c.expected);
  EXPECT_EQ(ai::is_ai_folder_ready(folder), c.ready);
}

INSTANTIATE_TEST_SUITE_P(
    Folder, EngineOk,
    ::testing::Values(
        EngineOkCase{"NoEngineOk", std::nullopt, nullptr, true, "llama-server", true},
        EngineOkCase{"LineEnd", "e-0f3a\n", "e-0f3a", false, "e-0f3a/llama-server", true},
        EngineOkCase{"UnicodeSpaces", "\xc2\xa0 e-0f3a\r\n\xe2\x80\x83", "e-0f3a", false,
                     "e-0f3a/llama-server", true},
        EngineOkCase{"Dot", "e-0f.3a", "e-0f.3a", false, "llama-server", false},
        EngineOkCase{"Backslash", "e-0f\\3a", "e-0f\\3a", true, "llama-server", true},
        EngineOkCase{"Underscore", "e-0f_3a", "e-0f_3a", false, "llama-server", false},
        EngineOkCase{"UpperCaseE", "E-0f3a", "E-0f3a", true, "llama-server", true},
        EngineOkCase{"ParentFolder", "../e-0f3a", nullptr, true, "llama-server", true},
        EngineOkCase{"InnerSpace", "e-0f 3a", nullptr, true, "llama-server", true},
        EngineOkCase{"PrefixOnly", "e-", "e-", false, "e-/llama-server", true},
        EngineOkCase{"UpperCaseHex", "e-0F3A", "e-0F3A", false, "e-0F3A/llama-server", true},
        EngineOkCase{"NotUtf8", "e-0f\xff", "e-0f\xff", false, "llama-server", false},
        EngineOkCase{"NamesFolderWithoutProgram", "e-77", nullptr, false, "llama-server", false},
        EngineOkCase{"FallsBackToFlat", "e-77", nullptr, true, "llama-server", true},
        EngineOkCase{"EmptyFile", "", nullptr, true, "llama-server", true},
        // A name padded past 1 MiB is not read whole, so it names nothing.
        EngineOkCase{"OverOneMiB", "e-0f3a" + std::string(1 << 20, ' '), "e-0f3a", true,
                     "llama-server", true},
        EngineOkCase{"JustUnderOneMiB", "e-0f3a" + std::string((1 << 20) - 6, ' '), "e-0f3a", true,
                     "e-0f3a/llama-server", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Folder, EngineOkThatIsAFifoNamesNothingAndNeverWaits) {
  TempDir dir;
  fs::path folder = dir / "ai";
  fs::create_directories(folder / "e-0f3a");
  write_file(folder / "e-0f3a" / "llama-server", "program");
  write_file(folder / "llama-server", "program");
  ASSERT_EQ(mkfifo((folder / "engine.ok").c_str(), 0600), 0);
  EXPECT_EQ(ai::engine_program_path(folder), folder / "llama-server");
}

TEST(Folder, EngineOkNamingAFolderWithoutTheProgramMissesIt) {
  TempDir dir;
  fs::path folder = dir / "ai";
  fs::create_directories(folder / "e-77");
  write_file(folder / "engine.ok", "e-77");
  write_file(folder / "model.gguf", "model");
  // A folder of the program's name inside the engine folder is no program.
  fs::create_directories(folder / "e-77" / "llama-server");
  EXPECT_EQ(ai::engine_program_path(folder), folder / "llama-server");
  EXPECT_FALSE(ai::is_ai_folder_ready(folder));
}

TEST(Folder, ModelMustBeAFileReachedThroughLinks) {
  TempDir dir;
  fs::path folder = dir / "ai";
  fs::create_directories(folder / "model.gguf");
  write_file(folder / "llama-server", "program");
  EXPECT_FALSE(ai::is_ai_folder_ready(folder));
  fs::remove(folder / "model.gguf");
  EXPECT_FALSE(ai::is_ai_folder_ready(folder));
  write_file(dir / "real.gguf", "model");
  fs::create_symlink(dir / "real.gguf", folder / "model.gguf");
  EXPECT_TRUE(ai::is_ai_folder_ready(folder));
  fs::remove(dir / "real.gguf");  // a dangling link is no file
  EXPECT_FALSE(ai::is_ai_folder_ready(folder));
}

TEST(Folder, SerializesTheStatusCompactly) {
  EXPECT_EQ(ai::serialize_ai_status({false, false}), R"({"ready":false,"vision":false})");
  EXPECT_EQ(ai::serialize_ai_status({true, false}), R"({"ready":true,"vision":false})");
  EXPECT_EQ(ai::serialize_ai_status({true, true}), R"({"ready":true,"vision":true})");
}

// Which folders are ready (and which have "mmproj.gguf"), and the answer of ordra_ai_ready.
struct SearchCase {
  const char* name;
  std::vector<int> ready;   // rows of the sibling table (0..3) and -1 for the own folder
  std::vector<int> vision;  // the same rows, with "mmproj.gguf"
  const char* answer;
  int used;  // the folder find_ai_folder gives: a row, or -1 for the own folder
};

class SiblingSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SiblingSearch, AnswersTheFirstReadyFolder) {
  const auto& c = GetParam();
  TempDir dir;
  fs::path data = dir / "share";
  ordra::testing::run_program_with(data, [&](ordra::testing::Program& program) {
    auto app = program.ref();
    auto ids = ai::sibling_identifiers(app);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[3], app.config().identifier);
    auto own = ai::own_ai_folder(app);
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, data / app.config().identifier / "ai");
    auto folder_of = [&](int row) { return row < 0 ? *own : data / ids[row] / "ai"; };
    for (int row : c.ready) {
      fs::create_directories(folder_of(row));
      write_file(folder_of(row) / "llama-server", "program");
      write_file(folder_of(row) / "model.gguf", "model");
    }
    for (int row : c.vision) {
      fs::create_directories(folder_of(row));
      write_file(folder_of(row) / "mmproj.gguf", "projector");
    }
    auto reply = program.call("ordra_ai_ready", fw::Json::object());
    EXPECT_EQ(reply.text, c.answer);
    EXPECT_EQ(ai::find_ai_folder(app), folder_of(c.used));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Folder, SiblingSearch,
    ::testing::Values(
        SearchCase{"NoneReady", {}, {}, R"({"ready":false,"vision":false})", -1},
        SearchCase{"FolioServes", {0}, {0}, R"({"ready":true,"vision":true})", 0},
        SearchCase{"ContourBeforeVettle", {1, 2}, {2}, R"({"ready":true,"vision":false})", 1},
        SearchCase{"OwnFirst", {-1, 0}, {0}, R"({"ready":true,"vision":false})", -1},
        SearchCase{"VisionWithoutReadyIsFalse", {}, {-1}, R"({"ready":false,"vision":false})", -1},
        SearchCase{"OwnAsFourthSibling", {3}, {3}, R"({"ready":true,"vision":true})", -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
