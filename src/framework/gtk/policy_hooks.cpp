#include "framework/gtk/policy_hooks.h"

#include <libsoup/soup.h>

#include "framework/gtk/compat.h"
#include "framework/url.h"
#include "sys/known_folders.h"

namespace fw::gtk {

namespace {

std::optional<Url> request_url(WebKitURIRequest* request) {
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return parse_url(uri ? uri : "");
}

const WindowSpec* spec_of(State& state, WebKitWebView* view) {
  WindowEntry* entry = state.by_view(view);
  return entry && entry->spec ? entry->spec.get() : nullptr;
}

// An attachment, or a type the engine cannot show, is downloaded rather than dropped.
bool should_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  char* disposition = nullptr;
  bool attachment = false;
  if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
    attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  }
  g_free(disposition);
  return attachment;
}

// The engine gives no main-frame flag with a navigation decision, so the window's navigation
// handler decides on subframe navigations too. Its policy suits both: https of any host,
// about:, blob: and data: load (so frames of other https hosts still load); file: and unknown
// schemes are dropped; http, mailto and tel go to the system opener instead.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& state = *static_cast<State*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      const WindowSpec* spec = spec_of(state, view);
      if (!spec || !spec->on_navigation) return FALSE;  // the engine's default
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      auto url = request_url(webkit_navigation_action_get_request(action));
      if (url && spec->on_navigation(*url)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Let the engine go on to "create", where the new-window handler decides once.
      webkit_policy_decision_use(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (should_download(response)) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto& state = *static_cast<State*>(data);
  const WindowSpec* spec = spec_of(state, view);
  if (!spec || !spec->on_new_window) return nullptr;
  auto url = request_url(webkit_navigation_action_get_request(action));
  // window.open() without an address opens about:blank.
  if (!url) url = parse_url("about:blank");
  if (spec->on_new_window(*url) != NewWindowAnswer::Allow) return nullptr;
  return GTK_WIDGET(open_popup(state, view));
}

// Per download: the handlers it was started under, and whether it failed.
struct DownloadInfo {
  std::shared_ptr<const WindowSpec> spec;
  bool failed = false;
};

std::string download_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* info = static_cast<DownloadInfo*>(data);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Requested;
  event.url = download_url(download);
  // The engine's own choice: the suggested name in the Downloads folder. Without a name the
  // proposal has none either.
  if (suggested && *suggested) {
    auto folders = sys::read_known_folders();
    auto folder = folders.downloads ? folders.downloads : folders.home;
    // Only the suggestion's last component: a server's name never picks the folder.
    std::string_view name(suggested);
    name = name.substr(name.find_last_of('/') + 1);
    event.destination = folder ? *folder / name : sys::Path(name);
  }
  info->spec->on_download(event);
  if (event.destination.empty()) return FALSE;  // the engine decides
  compat::set_download_destination(download, event.destination.native());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadInfo*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* info = static_cast<DownloadInfo*>(data);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.url = download_url(download);
  event.success = !info->failed;
  std::string saved = compat::download_destination_path(download);
  if (!saved.empty()) event.saved = sys::Path(saved);
  info->spec->on_download(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<State*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  WindowEntry* entry = view ? state.by_view(view) : nullptr;
  if (!entry || !entry->spec || !entry->spec->on_download) return;  // the engine's default
  auto* info = new DownloadInfo{entry->spec, false};
  g_object_set_data_full(G_OBJECT(download), "ordra-download", info,
                         [](gpointer p) { delete static_cast<DownloadInfo*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), info);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), info);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), info);
}

}  // namespace

void connect_policy_hooks(State& state, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &state);
}

void connect_downloads(State& state, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &state);
}

}  // namespace fw::gtk
