// The host of the tests: in-memory windows and web views, scripted dialogs, and a record of
// everything the program asked of the host. The thread that calls run_pending() is the
// event-loop thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/buffer.h"
#include "framework/json.h"
#include "framework/runtime.h"
#include "sys/mutex.h"

namespace fw::testing {

class HeadlessHost : public Runtime {
 public:
  // The body of the event loop: runs on the calling thread between start and exit.
  explicit HeadlessHost(std::function<void(App&)> loop = {}) : loop_(std::move(loop)) {}

  sys::Status init(App& app, const std::vector<std::string>& args, const std::string& cwd) override;
  int run(App& app) override;

  using DialogAnswer = std::variant<std::monostate, std::string, bool>;  // none, path, yes/no

  struct Window {
    WindowSpec spec;
    std::string title;
  };

  sys::Status build_window(WindowSpec spec) override;
  std::optional<std::string> window_of_webview(const std::string& webview) override;
  std::vector<std::string> webviews_of_window(const std::string& window) override;
  sys::Status unminimize(const std::string& window) override;
  sys::Status show(const std::string& window) override;
  sys::Status set_focus(const std::string& window) override;
  sys::Result<std::string> title(const std::string& window) override;
  sys::Status set_title(const std::string& window, const std::string& title) override;
  sys::Status eval(const std::string& webview, const std::string& script) override;

  std::optional<sys::Path> save_file(const SaveDialog& dialog) override;
  std::optional<sys::Path> pick_folder(const FolderDialog& dialog) override;
  bool message(const MessageDialog& dialog) override;

  sys::Status open_url(const std::string& url) override;
  sys::Status open_path(const sys::Path& path) override;
  sys::Status reveal(const sys::Path& path) override;

  sys::KnownFolders known_folders() override;

  void post(std::function<void()> job) override;
  void exit(int code) override;

  // Test side.
  void queue_dialog_answers(std::vector<DialogAnswer> answers);
  // What was asked since the last call, in order.
  std::vector<OrderedJson> take_events();
  // Runs the jobs posted to the event loop; answers how many ran.
  std::size_t run_pending();
  // Runs posted jobs until `done` holds.
  void run_until(const std::function<bool()>& done);
  std::optional<Window> window(const std::string& label);
  std::optional<int> exit_code();
  // Memory for raw answers, kept between calls (any thread).
  Buffer allocate_answer(std::size_t size) { return answer_memory_.allocate(size); }

 private:
  void record(OrderedJson event) ORDRA_EXCLUDES(mutex_);
  std::optional<DialogAnswer> next_answer() ORDRA_EXCLUDES(mutex_);

  BufferPool answer_memory_;
  std::function<void(App&)> loop_;  // set at construction, then only read
  sys::Mutex mutex_;
  sys::CondVar wake_;  // a job was posted
  std::map<std::string, Window> windows_ ORDRA_GUARDED_BY(mutex_);
  std::vector<OrderedJson> events_ ORDRA_GUARDED_BY(mutex_);
  std::deque<DialogAnswer> answers_ ORDRA_GUARDED_BY(mutex_);
  std::deque<std::function<void()>> jobs_ ORDRA_GUARDED_BY(mutex_);
  std::optional<int> exit_code_ ORDRA_GUARDED_BY(mutex_);
};

}  // namespace fw::testing
