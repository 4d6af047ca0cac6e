// What the GTK host keeps while it runs, shared by its parts. Everything here is touched on
// the main-loop thread only, except where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/call_queue.h"
#include "framework/host.h"

namespace fw::gtk {

// One window of the program with its web view. Pop-up windows of the web engine have empty
// labels: no lookup finds them, and the permission check refuses their calls.
struct WindowEntry {
  std::string label;
  std::string webview_label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // The handlers of the window that the entry belongs to (a pop-up shares its opener's).
  std::shared_ptr<const WindowSpec> spec;
};

struct State {
  App* app = nullptr;
  GtkApplication* gapp = nullptr;
  WebKitWebContext* context = nullptr;
  std::thread::id main_thread;  // set once by init
  std::atomic<int> exit_code{0};
  bool started = false;
  std::vector<std::unique_ptr<WindowEntry>> windows;
  // Admitted page calls on their way to the dispatcher (made by the first channel).
  std::unique_ptr<CallQueue> calls;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  WindowEntry* by_label(const std::string& label);
  WindowEntry* by_webview_label(const std::string& label);
  WindowEntry* by_view(WebKitWebView* view);
  // Forgets the entry of a window being destroyed.
  void forget(GtkWindow* window);
};

}  // namespace fw::gtk
