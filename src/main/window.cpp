/*
 * Creates window "main" at setup. It picks the edition from the product name and builds the start
 * address from the site domain and the edition's path. It adds the edition-flag script, then the
 * opening-screen script, and the navigation, pop-up and download handlers. main_window finds the
 * window again through its web view label.
 */
#include "main/window.h"

#include "build_settings.h"
#include "main/app_context.h"
#include "main/editions.h"
#include "main/navigation.h"
#include "main/opening_screen.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "update/prompt.h"

namespace ordra {

std::string start_address(const fw::AppRef& app) {
  const auto& edition = select_edition(app.config().product_name);
  return std::string("https://") + settings::kSiteDomain + std::string(edition.start_path);
}

fw::WindowSpec new_main_window_builder(const fw::AppRef&, const fw::Url& start) {
  fw::WindowSpec spec;
  spec.label = std::string(kMainWindow);
  spec.webview_label = std::string(kMainWindow);
  spec.url = start;
  return spec;
}

sys::Status setup(fw::AppRef app) {
  // Each handler captures its own copy of the app handle.
  fw::AppRef nav_app = app, popup_app = app, download_app = app;
  const auto& edition = select_edition(app.config().product_name);

  // Only Folio puts the command line's PDFs on the recent list here.
  if (edition.edition == Edition::Folio) {
    pdffile::add_to_recent_list(app, app.state<pdffile::Opened>().all());
  }

  std::string flag = edition_flag_script(edition, app.config().version.text());
  auto start = fw::parse_url(start_address(app));
  // A start address that does not parse fails setup, so no window is built.
  if (!start) return sys::fail(sys::Error(sys::ErrorKind::invalid, "invalid start address"));

  fw::WindowSpec spec = new_main_window_builder(app, *start);
  spec.title = std::string(edition.title);
  spec.width = 1360;
  spec.height = 860;
  spec.min_width = 380;
  spec.min_height = 560;
  spec.init_scripts = {flag, opening_screen_script(settings::kSiteDomain)};
  spec.on_navigation = [nav_app](const fw::Url& url) { return on_navigation(nav_app, url); };
  spec.on_new_window = [popup_app](const fw::Url& url) { return on_new_window(popup_app, url); };
  spec.on_download = [download_app](fw::DownloadEvent& event) {
    return on_download(download_app, event);
  };
  spec.drag_drop_handler = false;

  if (auto built = app.host().build_window(std::move(spec)); !built) return built;

  // This is reached only when the window was built; a build failure returns before it.
  app.spawn([task_app = app] { update::update_at_start(task_app, main_window_label); });
  return {};
}

std::optional<MainWindow> main_window(const fw::AppRef& app) {
  const std::string label(kMainWindow);
  auto window = app.host().window_of_webview(label);
  if (!window) return std::nullopt;
  for (const auto& webview : app.host().webviews_of_window(*window)) {
    // Every web view of the window must carry the window's own label; any other gives none.
    if (webview != *window) return std::nullopt;
  }
  return MainWindow{*window, label};
}

std::optional<std::string> main_window_label(const fw::AppRef& app) {
  if (auto w = main_window(app)) return w->window;
  return std::nullopt;
}

}  // namespace ordra
