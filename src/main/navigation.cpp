#include "main/navigation.h"

#include "build_settings.h"
#include "sys/path.h"

namespace ordra {

namespace {

bool is_external_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

bool host_matches(std::string_view host, std::string_view entry) {
  if (host == entry) return true;
  return host.size() > entry.size() + 1 && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::array<std::string_view, 5> allowed_hosts() {
  return {settings::kSiteDomain, settings::kPlatformHost, settings::kStorageDomain,
          settings::kSigninMicrosoft, settings::kSigninGoogle};
}

bool is_allowed_url(const fw::Url& url) {
  if (url.scheme == "https") {
    for (auto entry : allowed_hosts()) {
      if (host_matches(url.host, entry)) return true;
    }
    return false;
  }
  return url.scheme == "about" || url.scheme == "blob" || url.scheme == "data";
}

bool on_navigation(const fw::AppRef& app, const fw::Url& url) {
  if (url.scheme == "https") return true;
  if (is_allowed_url(url)) return true;
  if (is_external_scheme(url.scheme)) (void)app.host().open_url(url.text);
  return false;
}

fw::NewWindowAnswer on_new_window(const fw::AppRef& app, const fw::Url& url) {
  if (is_allowed_url(url)) return fw::NewWindowAnswer::Allow;
  if (is_external_scheme(url.scheme)) (void)app.host().open_url(url.text);
  return fw::NewWindowAnswer::Deny;
}

bool on_download(const fw::AppRef& app, fw::DownloadEvent& event) {
  if (event.kind == fw::DownloadEvent::Kind::Requested) {
    if (auto downloads = app.host().known_folders().downloads) {
      auto name = sys::file_name(event.destination);
      event.destination = *downloads / (name ? *name : std::string("Ordra-download"));
    }
  }
  return true;
}

}  // namespace ordra
