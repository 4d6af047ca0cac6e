/*
 * Decides, for window "main", which addresses load, which pop-ups open and where downloads are
 * saved. Navigation loads https of any host, plus about, blob and data addresses. A pop-up needs
 * an https host from the allowed list, or one of those three schemes. Refused http, https, mailto
 * and tel addresses go to the system's default handler. A download keeps only the last component
 * of its proposed name and goes to the user's downloads folder when one is known.
 */
#include "main/navigation.h"

#include "build_settings.h"
#include "sys/path.h"

namespace ordra {

namespace {

bool is_external_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

// Equal, or a subdomain: "a.x.org" matches "x.org" because the character before the suffix is a
// dot, while "ax.org" does not.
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
  // Https loads in place whatever its host; the host list only limits pop-ups.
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

std::string download_file_name(const sys::Path& proposed) {
  // Only the last component: a server's name never picks the folder.
  const std::string& text = proposed.native();
  std::size_t slash = text.find_last_of('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  // This one test covers "", ".", ".." and hidden names, since each is empty or begins with a dot.
  if (name.empty() || name.front() == '.') return "Ordra-download";
  return name;
}

bool on_download(const fw::AppRef& app, fw::DownloadEvent& event) {
  // Only the request stage is changed; every other stage passes unchanged and is accepted.
  if (event.kind != fw::DownloadEvent::Kind::Requested) return true;
  std::string name = download_file_name(event.destination);
  if (auto downloads = app.known_folders().downloads) {
    event.destination = *downloads / name;
  } else if (!event.destination.empty()) {
    // The engine's folder stays, with the name cut the same way.
    const std::string& text = event.destination.native();
    std::size_t slash = text.find_last_of('/');
    event.destination =
        slash == std::string::npos ? sys::Path(name) : sys::Path(text.substr(0, slash + 1) + name);
  }
  return true;
}

}  // namespace ordra
