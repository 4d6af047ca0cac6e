// Differences between WebKitGTK and GTK versions, in one place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace fw::gtk::compat {

// Evaluates a script in the top frame's page world; its value and errors are ignored.
inline void evaluate(WebKitWebView* view, const char* script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
#else
  webkit_web_view_run_javascript(view, script, nullptr, nullptr, nullptr);
#endif
}

// A web view that shares its opener's web process, settings and user scripts: the engine's
// own pop-up.
inline WebKitWebView* new_related_view(WebKitWebView* opener) {
  return WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
}

// The 4.1 API of WebKitGTK 2.40 and later takes a file path; earlier ones a file URI.
inline void set_download_destination(WebKitDownload* download, const std::string& path) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_download_set_destination(download, path.c_str());
#else
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) webkit_download_set_destination(download, uri);
  g_free(uri);
#endif
}

// The saved file's path from the download's destination (see above).
inline std::string download_destination_path(WebKitDownload* download) {
  const gchar* dest = webkit_download_get_destination(download);
  if (!dest) return {};
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  return dest;
#else
  gchar* path = g_filename_from_uri(dest, nullptr, nullptr);
  std::string out = path ? path : "";
  g_free(path);
  return out;
#endif
}

}  // namespace fw::gtk::compat
