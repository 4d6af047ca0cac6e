// Windows of the program: a GtkWindow holding one web view, found by label.
#include <algorithm>

#include "framework/gtk/channel_ui.h"
#include "framework/gtk/compat.h"
#include "framework/gtk/gtk_runtime.h"
#include "framework/gtk/locate.h"
#include "framework/gtk/main_loop.h"
#include "framework/gtk/policy_hooks.h"
#include "framework/gtk/recovery.h"

namespace fw::gtk {

WindowEntry* State::by_label(const std::string& label) {
  for (auto& w : windows) {
    if (!w->label.empty() && w->label == label) return w.get();
  }
  return nullptr;
}

WindowEntry* State::by_webview_label(const std::string& label) {
  for (auto& w : windows) {
    if (!w->webview_label.empty() && w->webview_label == label) return w.get();
  }
  return nullptr;
}

WindowEntry* State::by_view(WebKitWebView* view) {
  for (auto& w : windows) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

void State::forget(GtkWindow* window) {
  std::erase_if(windows, [window](const auto& w) { return w->window == window; });
}

namespace {

// The window icons, from the largest down; none when the folder is not found.
GList* load_icons() {
  auto folder = icon_folder();
  if (!folder) return nullptr;
  GList* icons = nullptr;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    std::string path = *folder + "/" + name;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
      icons = g_list_prepend(icons, pixbuf);
    }
  }
  return icons;
}

// The components' scripts in every frame, then the window's own scripts in its top-level
// document only; all before the page's own scripts.
WebKitUserContentManager* user_scripts(const State& state, const std::vector<std::string>& own) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add = [content](const std::string& source, WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  for (const auto& component : state.app->components()) {
    if (!component.page_script.empty()) {
      add(component.page_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    }
  }
  for (const auto& script : own) add(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  return content;
}

void on_window_destroyed(GtkWidget* widget, gpointer data) {
  auto* state = static_cast<State*>(data);
  WindowEntry* gone = nullptr;
  for (auto& w : state->windows) {
    if (GTK_WIDGET(w->window) == widget) gone = w.get();
  }
  bool labelled = gone && !gone->label.empty();
  state->forget(GTK_WINDOW(widget));
  // The program ends with its last own window; pop-ups of the engine do not keep it running.
  bool any_left = std::any_of(state->windows.begin(), state->windows.end(),
                              [](const auto& w) { return !w->label.empty(); });
  if (labelled && !any_left) g_application_quit(G_APPLICATION(state->gapp));
}

GtkWindow* new_window(State& state, WebKitWebView* view, const std::string& title, int width,
                      int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_application_add_window(state.gapp, GTK_WINDOW(window));
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (GList* icons = load_icons()) {
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &state);
  return GTK_WINDOW(window);
}

void on_popup_ready(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_show_all(GTK_WIDGET(window));
}

void on_popup_close(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

WebKitWebView* open_popup(State& state, WebKitWebView* opener) {
  WindowEntry* parent = state.by_view(opener);
  WebKitWebView* view = compat::new_related_view(opener);
  int width = 800, height = 600;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  if (geometry.width > 0 && geometry.height > 0) {
    width = geometry.width;
    height = geometry.height;
  }
  GtkWindow* window = new_window(state, view, "", width, height);
  auto entry = std::make_unique<WindowEntry>();
  entry->window = window;
  entry->view = view;
  entry->spec = parent ? parent->spec : nullptr;
  state.windows.push_back(std::move(entry));
  connect_policy_hooks(state, view);
  connect_channel(state, view);
  connect_recovery(window, view, "", "");
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_popup_ready), window);
  g_signal_connect(view, "close", G_CALLBACK(on_popup_close), window);
  return view;
}

sys::Status GtkRuntime::build_window(WindowSpec spec) {
  return call_on_main(*state_, [this, spec = std::move(spec)]() mutable -> sys::Status {
    State& state = *state_;
    if (state.by_label(spec.label))
      return sys::fail(sys::Error(sys::ErrorKind::already_exists,
                                  "a window labelled " + spec.label + " exists"));
    auto shared = std::make_shared<const WindowSpec>(std::move(spec));
    const WindowSpec& s = *shared;

    WebKitUserContentManager* content = user_scripts(state, s.init_scripts);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Every window.open reaches the new-window handler, which alone decides; the engine's
    // pop-up blocker would drop those without a user gesture before the handler sees them.
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(view), TRUE);
    GtkWindow* window = new_window(state, view, s.title, s.width, s.height);
    if (s.min_width > 0 || s.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = s.min_width;
      hints.min_height = s.min_height;
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // Drag and drop: this host has no drop handling of its own to switch on or off; it
    // connects no drag handler, so drops reach the page as the engine's drag-and-drop events.
    // A file dropped where no page handler takes it becomes a file: navigation, which the
    // navigation hook decides on.
    auto entry = std::make_unique<WindowEntry>();
    entry->label = s.label;
    entry->webview_label = s.webview_label;
    entry->window = window;
    entry->view = view;
    entry->spec = shared;
    state.windows.push_back(std::move(entry));
    connect_policy_hooks(state, view);
    connect_channel(state, view);
    connect_recovery(window, view, s.label, s.url.text);
    webkit_web_view_load_uri(view, s.url.text.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    return {};
  });
}

}  // namespace fw::gtk
