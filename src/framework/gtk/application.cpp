#include "framework/gtk/application.h"

namespace fw::gtk {

namespace {

struct OrdraApplication {
  GtkApplication parent;
};
struct OrdraApplicationClass {
  GtkApplicationClass parent_class;
};

GType ordra_application_get_type();
G_DEFINE_TYPE(OrdraApplication, ordra_application, GTK_TYPE_APPLICATION)

constexpr const char* kNoDisplay = "ordra-no-display";

// The arguments stay as they are; the default handler would parse GLib's own options.
gboolean keep_arguments(GApplication*, gchar***, int*) {
  return FALSE;
}

// GtkApplication's start-up calls gtk_init, which ends the process without a display. Open the
// display first; without one, only the base class starts and the host reports the failure.
void startup(GApplication* app) {
  if (gtk_init_check(nullptr, nullptr)) {
    G_APPLICATION_CLASS(ordra_application_parent_class)->startup(app);
    return;
  }
  g_object_set_data(G_OBJECT(app), kNoDisplay, GINT_TO_POINTER(1));
  auto* base = static_cast<GApplicationClass*>(g_type_class_peek(G_TYPE_APPLICATION));
  base->startup(app);
}

void ordra_application_class_init(OrdraApplicationClass* klass) {
  GApplicationClass* app_class = G_APPLICATION_CLASS(klass);
  app_class->local_command_line = keep_arguments;
  app_class->startup = startup;
}

void ordra_application_init(OrdraApplication*) {}

}  // namespace

GtkApplication* new_application(const char* id) {
  return GTK_APPLICATION(g_object_new(ordra_application_get_type(), "application-id", id, "flags",
                                      G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
}

std::optional<std::string> display_failure(GtkApplication* app) {
  if (!g_object_get_data(G_OBJECT(app), kNoDisplay)) return std::nullopt;
  const gchar* x11 = g_getenv("DISPLAY");
  const gchar* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  std::string name = x11 && *x11 ? x11 : wayland;
  return "cannot open display " + name;
}

}  // namespace fw::gtk
