#include "framework/gtk/recovery.h"

#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <deque>

namespace fw::gtk {

namespace {

// Automatic reloads stop when the web process keeps dying: a page that crashes it as soon as
// it loads would otherwise keep the program busy for ever. The reload keys still work.
constexpr std::size_t kReloadsPerSpell = 5;
constexpr gint64 kSpellMicroseconds = 60 * G_USEC_PER_SEC;

struct Recovery {
  GtkWindow* window = nullptr;
  std::string label;
  std::string start;
  std::deque<gint64> reloads;  // monotonic times of the recent automatic reloads
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    default:
      return "was ended";
  }
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* r = static_cast<Recovery*>(data);
  std::string name = r->label.empty() ? std::string("a pop-up window") : "window " + r->label;
  if (r->start.empty()) {
    std::fprintf(stderr, "ordra: the web process of %s %s; the window closes\n", name.c_str(),
                 reason_text(reason));
    gtk_widget_destroy(GTK_WIDGET(r->window));
    return;
  }
  gint64 now = g_get_monotonic_time();
  while (!r->reloads.empty() && now - r->reloads.front() > kSpellMicroseconds) {
    r->reloads.pop_front();
  }
  if (r->reloads.size() >= kReloadsPerSpell) {
    std::fprintf(stderr,
                 "ordra: the web process of %s %s again; not loading again by itself (press F5 "
                 "to reload)\n",
                 name.c_str(), reason_text(reason));
    return;
  }
  r->reloads.push_back(now);
  std::fprintf(stderr, "ordra: the web process of %s %s; loading %s again\n", name.c_str(),
               reason_text(reason), r->start.c_str());
  webkit_web_view_load_uri(view, r->start.c_str());
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  GdkModifierType mods = static_cast<GdkModifierType>(
      event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK));
  guint key = gdk_keyval_to_lower(event->keyval);
  bool shift = (mods & GDK_SHIFT_MASK) != 0;
  bool f5 = key == GDK_KEY_F5 && (mods & ~GDK_SHIFT_MASK) == 0;
  bool ctrl_r = key == GDK_KEY_r && (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  if (!f5 && !ctrl_r) return FALSE;
  if (shift) {
    webkit_web_view_reload_bypass_cache(view);
  } else {
    webkit_web_view_reload(view);
  }
  return TRUE;
}

}  // namespace

void connect_recovery(GtkWindow* window, WebKitWebView* view, const std::string& label,
                      const std::string& start) {
  auto* r = new Recovery{window, label, start, {}};
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_terminated), r,
      [](gpointer p, GClosure*) { delete static_cast<Recovery*>(p); }, GConnectFlags(0));
  // On the window, ahead of the web view: a dead web process handles no key at all.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), view);
}

}  // namespace fw::gtk
