// The host of the real program: GTK 3 windows holding WebKitGTK web views, the GLib main loop
// as the event loop, single instance through GtkApplication on the session bus, and the
// command channel through a web-process extension of ours. No GTK type shows here, so the
// program's entry can include this header without GTK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/runtime.h"

namespace fw::gtk {

struct State;

class GtkRuntime final : public Runtime {
 public:
  GtkRuntime();
  ~GtkRuntime() override;
  GtkRuntime(const GtkRuntime&) = delete;
  GtkRuntime& operator=(const GtkRuntime&) = delete;

  // Registers the bundle identifier on the session bus. In a second launch, hands the
  // arguments and working folder to the running instance and ends the process with exit
  // code 0. Without a session bus the program runs as a single instance of its own.
  sys::Status init(App& app, const std::vector<std::string>& args, const std::string& cwd) override;
  int run(App& app) override;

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

 private:
  std::unique_ptr<State> state_;
};

}  // namespace fw::gtk
