// What the program asks of the windowing system. Two implementations: the GTK/WebKitGTK host
// of the real program and the headless host of the tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/url.h"
#include "sys/known_folders.h"
#include "sys/path.h"
#include "sys/result.h"

namespace fw {

enum class NewWindowAnswer { Allow, Deny };

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  sys::Path destination;  // Requested: the engine's proposal, which the handler may replace
  std::optional<sys::Path> saved;  // Finished
  bool success = false;            // Finished
};

struct WindowSpec {
  std::string label;
  std::string webview_label;
  Url url;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::vector<std::string> init_scripts;  // top-level document only, before page scripts
  std::function<bool(const Url&)> on_navigation;
  std::function<NewWindowAnswer(const Url&)> on_new_window;
  std::function<bool(DownloadEvent&)> on_download;
  bool drag_drop_handler = true;  // the framework's own drag-and-drop handling
};

struct SaveDialog {
  std::optional<sys::Path> start_folder;
  std::optional<std::string> file_name;
  std::optional<std::string> title;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

struct FolderDialog {
  std::optional<std::string> title;
};

struct MessageDialog {
  enum class Kind { Info, Warning };
  Kind kind = Kind::Info;
  std::string title;
  std::string text;
  // None: a single OK button. Otherwise the confirm and cancel labels.
  std::optional<std::pair<std::string, std::string>> buttons;
};

class Host {
 public:
  virtual ~Host() = default;

  // Windows and web views, by label. Event-loop thread only.
  virtual sys::Status build_window(WindowSpec spec) = 0;
  virtual std::optional<std::string> window_of_webview(const std::string& webview) = 0;
  virtual std::vector<std::string> webviews_of_window(const std::string& window) = 0;
  virtual sys::Status unminimize(const std::string& window) = 0;
  virtual sys::Status show(const std::string& window) = 0;
  virtual sys::Status set_focus(const std::string& window) = 0;
  // Title of a window; any thread (hosts marshal to the event loop).
  virtual sys::Result<std::string> title(const std::string& window) = 0;
  virtual sys::Status set_title(const std::string& window, const std::string& title) = 0;
  virtual sys::Status eval(const std::string& webview, const std::string& script) = 0;

  // Dialogs: shown on the event loop; these calls block until the answer and must not be
  // made on the event-loop thread. A cancelled picker answers none.
  virtual std::optional<sys::Path> save_file(const SaveDialog& dialog) = 0;
  virtual std::optional<sys::Path> pick_folder(const FolderDialog& dialog) = 0;
  virtual bool message(const MessageDialog& dialog) = 0;

  // System opener. A missing path fails with "path doesn't exist".
  virtual sys::Status open_url(const std::string& url) = 0;
  virtual sys::Status open_path(const sys::Path& path) = 0;
  virtual sys::Status reveal(const sys::Path& path) = 0;

  virtual sys::KnownFolders known_folders() = 0;

  // Runs `job` on the event-loop thread.
  virtual void post(std::function<void()> job) = 0;
  // Ends the event loop; the exit event runs, then the process ends with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace fw
