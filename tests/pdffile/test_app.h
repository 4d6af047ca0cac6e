// An application on the headless host whose per-user data folder is a temporary folder, for
// unit tests of the list and command helpers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/testing/headless_host.h"
#include "headless_client.h"
#include "local_app.h"
#include "pdffile/opened.h"

namespace ordra::testing {

class TestApp {
 public:
  // The per-user data folder comes from the host, not from the process environment.
  explicit TestApp(std::optional<std::filesystem::path> data_home) {
    host_.folders.data_home = std::move(data_home);
    fw::AppContext context;
    context.identifier = "test.ordra.lists";
    fw::Builder builder;
    builder.manage(std::make_shared<pdffile::Opened>());
    app_ = builder.build(std::move(context), host_);
  }
  fw::AppRef ref() { return app_->ref(); }
  FolderHost& host() { return host_; }
  pdffile::Opened& opened() { return ref().state<pdffile::Opened>(); }

 private:
  FolderHost host_;
  std::shared_ptr<fw::App> app_;
};

}  // namespace ordra::testing
