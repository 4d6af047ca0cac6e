// An application on the headless host whose per-user data folder is a temporary folder, for
// unit tests of the list and command helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/testing/headless_host.h"
#include "headless_client.h"
#include "pdffile/opened.h"

namespace ordra::testing {

class TestApp {
 public:
  explicit TestApp(const std::filesystem::path& data_home) {
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    fw::AppContext context;
    context.identifier = "test.ordra.lists";
    fw::Builder builder;
    builder.manage(std::make_shared<pdffile::Opened>());
    app_ = builder.build(std::move(context), host_);
  }
  fw::AppRef ref() { return app_->ref(); }
  fw::testing::HeadlessHost& host() { return host_; }
  pdffile::Opened& opened() { return ref().state<pdffile::Opened>(); }

 private:
  fw::testing::HeadlessHost host_;
  std::shared_ptr<fw::App> app_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace ordra::testing
