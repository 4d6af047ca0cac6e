#include "framework/url.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "sys/ascii.h"

// GLib splits the address (RFC 3986). The web engine and the permission check follow the URL
// Standard instead, so a small front end hands GLib a copy it splits where the URL Standard
// does. From the authority on the copy has the address's length, so the host and the rest are
// cut from the address as given: hosts are compared as written, never decoded, never mapped
// from international letters.

namespace fw {

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

struct Pieces {
  gchar* scheme = nullptr;
  gchar* userinfo = nullptr;
  gchar* host = nullptr;
  gint port = -1;
  gchar* path = nullptr;
  gchar* query = nullptr;
  gchar* fragment = nullptr;
  Pieces() = default;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() {
    for (gchar* p : {scheme, userinfo, host, path, query, fragment}) g_free(p);
  }
};

size_t length_of(const gchar* piece) {
  return piece ? std::strlen(piece) : 0;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  // The URL Standard drops leading and trailing C0 controls and spaces; GLib would keep them.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  Url url;
  url.text = std::string(text);

  // Bytes GLib would escape, decode or stop at (controls, NUL, space, DEL, '%', non-ASCII) become
  // '_' in its copy: every piece keeps its length, and '_' is no scheme letter and no digit.
  std::string view(text);
  for (char& c : view) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '%') c = '_';
  }
  const size_t colon = view.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string first_word = sys::to_lower(std::string_view(view).substr(0, colon));
  // How many bytes the copy has more than the address before its authority.
  std::ptrdiff_t shift = 0;
  if (is_special(first_word)) {
    // Special schemes read a backslash as a slash.
    std::replace(view.begin(), view.end(), '\\', '/');
    // "https:host" and "https:/host" still name a host: hand GLib the two slashes it needs.
    if (first_word != "file" && view.compare(colon + 1, 2, "//") != 0) {
      size_t after = view.find_first_not_of('/', colon + 1);
      size_t slashes = (after == std::string::npos ? view.size() : after) - (colon + 1);
      view.replace(colon + 1, slashes, "//");
      shift = 2 - static_cast<std::ptrdiff_t>(slashes);
    }
  }
  if (view.compare(colon + 1, 2, "//") == 0) {
    const size_t start = colon + 3;
    const size_t end = std::min(view.find_first_of("/?#", start), view.size());
    std::string_view authority = std::string_view(view).substr(start, end - start);
    // The user information ends at the last '@' (GLib: the first), so hide the ones before it.
    size_t host_at = start;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::fill_n(view.begin() + static_cast<std::ptrdiff_t>(start), at, '_');
      host_at = start + at + 1;
    }
    if (host_at < end && view[host_at] == '[') {
      // Bracketed hosts are kept as text, zone and all (GLib would refuse anything but a bare
      // IPv6 address): the ']' must end the host or come right before the port's ':'.
      size_t close = view.find(']', host_at);
      if (close >= end || (close + 1 < end && view[close + 1] != ':')) return std::nullopt;
      std::fill(view.begin() + static_cast<std::ptrdiff_t>(host_at),
                view.begin() + static_cast<std::ptrdiff_t>(close) + 1, '_');
    } else if (host_at < end) {
      // The port follows the last ':' (GLib: the first), so hide the others.
      size_t last = view.rfind(':', end - 1);
      if (last != std::string::npos && last > host_at) {
        std::replace(view.begin() + static_cast<std::ptrdiff_t>(host_at),
                     view.begin() + static_cast<std::ptrdiff_t>(last), ':', '_');
      }
    }
  }

  Pieces p;
  if (!g_uri_split(view.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS),
                   &p.scheme, &p.userinfo, &p.host, &p.port, &p.path, &p.query, &p.fragment,
                   nullptr) ||
      !p.scheme) {
    return std::nullopt;
  }
  url.scheme = p.scheme;
  size_t rest = length_of(p.path) + (p.query ? 1 + length_of(p.query) : 0) +
                (p.fragment ? 1 + length_of(p.fragment) : 0);
  url.path_and_rest = std::string(text.substr(text.size() - rest));
  if (p.host) {
    size_t at = colon + 3 + (p.userinfo ? length_of(p.userinfo) + 1 : 0);
    url.host = std::string(text.substr(static_cast<size_t>(static_cast<std::ptrdiff_t>(at) - shift),
                                       length_of(p.host)));
  }
  if (p.port >= 0 && default_port(url.scheme) != static_cast<std::uint16_t>(p.port)) {
    url.port = static_cast<std::uint16_t>(p.port);
  }
  bool special = is_special(url.scheme);
  if (special && url.scheme != "file" && url.host.empty()) return std::nullopt;
  if (special) url.host = sys::to_lower(url.host);
  return url;
}

}  // namespace fw
