// An application on the headless host inside the test process, with the AI pack download
// state and a temporary per-user data folder, for calling the pack command directly.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "aiget/command.h"
#include "aiget/pack_download.h"
#include "framework/app.h"
#include "framework/testing/headless_host.h"
#include "headless_client.h"
#include "loopback_settings.h"

namespace aiget::testing {

class DataHost : public fw::testing::HeadlessHost {
 public:
  sys::KnownFolders folders;
  sys::KnownFolders known_folders() override { return folders; }
};

struct PackApp {
  // `edition` is the last label of the bundle identifier.
  explicit PackApp(const std::string& edition = "ordraquarry", bool with_data = true) {
    if (with_data) host.folders.data_home = data.path();
    fw::AppContext context;
    context.identifier = "example.test." + edition;
    app = fw::Builder()
              .manage(std::make_shared<PackDownload>())
              .manage(std::make_shared<PackSettings>(loopback_pack_settings()))
              .build(std::move(context), host);
  }
  nlohmann::json call(const std::string& action) {
    return nlohmann::json::parse(
        aiget::ordra_ai_get(app->ref(), app->ref().state<PackDownload>(), action));
  }
  std::filesystem::path folder(const std::string& edition = "ordraquarry") const {
    return data.path() / ("example.test." + edition) / "ai";
  }
  // Calls with an action that only reports until `done` holds (at most a minute).
  nlohmann::json poll(const std::function<bool(const nlohmann::json&)>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      auto s = call("");
      if (done(s) || std::chrono::steady_clock::now() > end) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool running() { return app->ref().state<PackDownload>().running(); }
  // Waits until no download thread runs; answers the status then.
  nlohmann::json settle() {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return call("");
  }

  ordra::testing::TempDir data;
  DataHost host;
  std::shared_ptr<fw::App> app;
};

}  // namespace aiget::testing
