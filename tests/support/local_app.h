// An application on the headless host inside the test process, with the known folders of a
// temporary user, for calling the document-folder helpers and commands directly.
#pragma once

#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/command.h"
#include "framework/testing/headless_host.h"
#include "headless_client.h"
#include "sys/fs_env.h"

namespace ordra::testing {

class FolderHost : public fw::testing::HeadlessHost {
 public:
  sys::KnownFolders folders;
  sys::KnownFolders known_folders() override { return folders; }
};

struct LocalApp {
  explicit LocalApp(bool with_documents = true) : user(with_documents) {
    if (with_documents) host.folders.documents = user.documents;
    host.folders.home = user.home;
    host.folders.downloads = user.downloads;
    host.folders.data_home = user.data;
    use_env(sys::FsEnv::real());
  }
  fw::AppRef ref() const { return app->ref(); }
  // Builds the application again, its files opened with `env` (which must outlive its use).
  void use_env(sys::FsEnv& env) {
    fw::AppContext context;
    context.identifier = "test.ordra.documents";
    app = fw::Builder().fs_env(env).build(std::move(context), host);
  }

  // A call as the dispatcher hands it over; the reply is kept in `reply`.
  fw::CommandCall call(std::string name, std::variant<fw::Json, fw::Buffer> body,
                       fw::Headers headers = {}) {
    fw::CommandCall c;
    c.name = std::move(name);
    c.body = std::move(body);
    c.headers = std::move(headers);
    c.webview = "main";
    c.app = ref();
    auto slot = reply;
    c.reply = fw::ReplyChannel([slot](fw::CommandReply r) { *slot = std::move(r); });
    return c;
  }

  UserFolders user;
  FolderHost host;
  std::shared_ptr<fw::App> app;
  std::shared_ptr<fw::CommandReply> reply = std::make_shared<fw::CommandReply>();
};

}  // namespace ordra::testing
