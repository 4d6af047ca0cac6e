/*
 * Runs the program's real start-up on a headless host whose known folders point at a chosen data
 * folder, and lets a test body make calls as the page does. Each call is recorded in a shared list
 * and handed to the app. Its answer fills a PendingReply and posts an empty task, which wakes the
 * loop that wait runs. When the body returns, run_program_with keeps that loop going until every
 * recorded call has answered.
 */
#include "program_harness.h"

#include <stdexcept>

#include "main/startup.h"

namespace ordra::testing {

namespace {

class DataHost : public fw::testing::HeadlessHost {
 public:
  DataHost(std::optional<std::filesystem::path> data_home, std::function<void(fw::App&)> loop)
      : HeadlessHost(std::move(loop)), data_home_(std::move(data_home)) {}
  // Without a data folder the KnownFolders stays default, so neither home nor data folder is
  // known; with "/tmp/u/share" the home becomes "/tmp/u".
  sys::KnownFolders known_folders() override {
    sys::KnownFolders k;
    if (data_home_) {
      k.home = data_home_->parent_path();
      k.data_home = *data_home_;
    }
    return k;
  }

 private:
  std::optional<std::filesystem::path> data_home_;
};

}  // namespace

Program::Program(fw::App& app, fw::testing::HeadlessHost& host) : app_(app), host_(host) {
  auto w = host.window("main");
  if (!w) throw std::runtime_error("no main window");
  url_ = w->spec.url.text;
}

std::shared_ptr<PendingReply> Program::send(const std::string& name,
                                            std::variant<fw::Json, fw::Buffer> body) {
  auto pending = std::make_shared<PendingReply>();
  fw::IncomingCall in;
  in.key = app_.ref().call_key();
  in.name = name;
  in.window = "main";
  in.webview = "main";
  in.url = url_;
  in.body = std::move(body);
  in.reply = fw::ReplyChannel([pending, h = &host_](fw::CommandReply r) {
    std::lock_guard lock(pending->mutex);
    pending->reply = std::move(r);
    h->post([] {});  // wakes the loop
  });
  // Recorded before handle_call, so an answer that arrives after the body returns is still awaited
  // before the host goes away.
  sent_->push_back(pending);
  app_.handle_call(std::move(in));
  return pending;
}

fw::CommandReply Program::wait(const std::shared_ptr<PendingReply>& pending) {
  host_.run_until([&] { return pending->ready(); });
  std::lock_guard lock(pending->mutex);
  return std::move(*pending->reply);
}

int run_program_with(const std::optional<std::filesystem::path>& data_home,
                     const std::function<void(Program&)>& body) {
  // Set only after the host is built, because the host's loop needs it; the loop runs inside
  // run_program, by which time the pointer is filled.
  DataHost* host_ptr = nullptr;
  std::shared_ptr<std::vector<std::shared_ptr<PendingReply>>> sent;
  DataHost host(data_home, [&](fw::App& app) {
    Program program(app, *host_ptr);
    sent = program.sent_;
    body(program);
  });
  host_ptr = &host;
  int code = ordra::run_program(host, ordra::compiled_options(), {"ordra-test"}, "/");
  // `sent` stays null if the loop body never ran, and then there is nothing to await.
  if (sent) {
    host.run_until([&] {
      for (auto& p : *sent) {
        if (!p->ready()) return false;
      }
      return true;
    });
  }
  return code;
}

}  // namespace ordra::testing
