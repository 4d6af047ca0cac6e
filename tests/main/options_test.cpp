// The options handed to the start-up are the ones the running program uses: its configuration,
// its pack settings and its file-system environment, in the test process.
#include <gtest/gtest.h>

#include <filesystem>

#include "aiget/settings.h"
#include "docfolder/folder.h"
#include "framework/app.h"
#include "framework/testing/headless_host.h"
#include "headless_client.h"
#include "main/app_context.h"
#include "main/options.h"
#include "main/startup.h"
#include "sys/fs_env.h"

namespace {

// No known folders: the run touches no folder of the user who runs the test.
class NoFoldersHost : public fw::testing::HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  sys::KnownFolders known_folders() override { return {}; }
};

class MarkedEnv : public sys::FsEnvWrapper {
 public:
  MarkedEnv() : FsEnvWrapper(sys::FsEnv::real()) {}
};

TEST(Options, TheRunUsesWhatWasHandedIn) {
  MarkedEnv env;
  ordra::Options options = ordra::compiled_options();
  options.pack = {"{\"marker\":1}", aiget::PackTiming{1234, 5}};
  options.context.updater.endpoints = {"http://127.0.0.1:1/marker"};
  options.env = &env;

  bool ran = false;
  NoFoldersHost host([&](fw::App& app) {
    ran = true;
    const auto& pack = app.ref().state<aiget::PackSettings>();
    EXPECT_EQ(pack.manifest, "{\"marker\":1}");
    EXPECT_EQ(pack.timing.request_timeout_ms, 1234);
    EXPECT_EQ(pack.timing.wait_tick_ms, 5);
    EXPECT_EQ(app.ref().config().updater.endpoints,
              std::vector<std::string>{"http://127.0.0.1:1/marker"});
    EXPECT_EQ(&app.ref().fs_env(), &env);
  });
  EXPECT_EQ(ordra::run_program(host, std::move(options), {"ordra-test"}, "/"), 0);
  EXPECT_TRUE(ran);
}

TEST(Options, TheRunUsesTheFoldersHandedIn) {
  ordra::testing::UserFolders user;
  ordra::Options options = ordra::compiled_options();
  options.folders = sys::KnownFolders{};
  options.folders->home = sys::Path(user.home.string());
  options.folders->documents = sys::Path(user.documents.string());
  options.folders->data_home = sys::Path(user.data.string());

  bool ran = false;
  NoFoldersHost host([&](fw::App& app) {
    ran = true;
    EXPECT_EQ(app.ref().known_folders().data_home, options.folders->data_home);
    EXPECT_FALSE(app.ref().known_folders().downloads);
    // The document folder is made in the Documents handed in, not in none.
    auto folder = docfolder::document_folder(app.ref());
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(folder->native(), std::filesystem::canonical(user.documents / "Ordra").string());
  });
  EXPECT_EQ(ordra::run_program(host, options, {"ordra-test"}, "/"), 0);
  EXPECT_TRUE(ran);
}

TEST(Options, TheProgramsOwnAreTheCompiledDefaults) {
  const ordra::Options options = ordra::compiled_options();
  EXPECT_EQ(options.env, nullptr);
  EXPECT_FALSE(options.folders);  // the host reads them
  EXPECT_EQ(options.pack.timing.request_timeout_ms, 60000);
  EXPECT_EQ(options.pack.timing.wait_tick_ms, 100);
  EXPECT_EQ(options.pack.manifest, aiget::compiled_pack_settings().manifest);
  EXPECT_FALSE(options.pack.manifest.empty());
  EXPECT_EQ(options.context.identifier, ordra::build_app_context().identifier);
}

}  // namespace
