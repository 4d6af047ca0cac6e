// The system opener: the desktop's default handlers through GIO, and the file manager's
// "show this item" interface over the session bus.
#include <gio/gio.h>

#include "framework/gtk/gtk_runtime.h"
#include "framework/gtk/main_loop.h"
#include "sys/fs.h"

namespace fw::gtk {

namespace {

constexpr sys::FixedError kMissing{sys::ErrorKind::not_found, "path doesn't exist"};

// On success this answers an empty status. On failure the GError message becomes the failure text,
// or "no handler" when GIO gives no error. The error is freed before the failure is returned.
sys::Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no handler";
  g_clear_error(&error);
  return sys::fail(std::move(text));
}

// GLib's string is copied into a std::string and freed, so callers hold no GLib memory.
sys::Result<std::string> file_uri(const sys::Path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "bad path";
    g_clear_error(&error);
    return sys::fail(std::move(text));
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

// Falls back to opening the folder that holds the item.
void open_parent(const sys::Path& path) {
  // When the path has no parent, nothing opens. A launch failure is also dropped here: this
  // fallback reports nothing.
  auto parent = sys::parent(path);
  if (!parent) return;
  if (auto uri = file_uri(*parent)) (void)launch_default(*uri);
}

}  // namespace

sys::Status GtkRuntime::open_url(const std::string& url) {
  return launch_default(url);
}

sys::Status GtkRuntime::open_path(const sys::Path& path) {
  // A missing item is refused before any URI is built, so no handler is launched for it.
  if (!sys::exists(path)) return sys::fail(kMissing);
  auto uri = file_uri(path);
  if (!uri) return sys::fail(uri.error());
  return launch_default(*uri);
}

sys::Status GtkRuntime::reveal(const sys::Path& path) {
  if (!sys::exists(path)) return sys::fail(kMissing);
  auto uri = file_uri(path);
  if (!uri) return sys::fail(uri.error());
  // From the main loop: the bus call's answer arrives in the calling thread's main context.
  post_to_main([path, uri = *uri] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // With no session bus, the parent folder is opened instead.
    if (!bus) {
      open_parent(path);
      return;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    // ShowItems takes an array of item URIs and a startup id, which is sent empty. The call gives
    // up after 5000 ms, and a timeout falls back like any other error.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The heap copy of the path passed as user data belongs to this callback and is deleted
          // on both branches.
          auto* target = static_cast<sys::Path*>(data);
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply) {
            g_variant_unref(reply);
          } else {
            open_parent(*target);
          }
          delete target;
        },
        new sys::Path(path));
    g_object_unref(bus);
  });
  return {};
}

}  // namespace fw::gtk
