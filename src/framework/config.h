// The compiled-in application context that the framework is built with.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, without '-'
  std::string build;  // build part, without '+'
  std::string text() const;
};

// The updater component's bounds on its requests. The defaults are the component's own; a
// test hands in shorter ones.
struct UpdaterLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds check{std::chrono::seconds(60)};  // the whole check request
  std::uint64_t max_answer = std::uint64_t{1} << 20;          // the check's answer
  // The whole package download: a package at the size cap needs about 300 KB a second.
  std::chrono::milliseconds download{std::chrono::minutes(60)};
  // A download slower than this for `slow_window` on end fails, so a trickle ends in minutes.
  long slow_bytes_per_second = 1024;
  std::chrono::seconds slow_window{60};
  // The package is held in memory until it is verified; a larger one is refused.
  std::uint64_t max_package = std::uint64_t{1} << 30;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode;
  UpdaterLimits limits;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// A permission: an identifier and one command list, allowing or denying.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// One grant of a capability: a permission for remote pages matching `url_pattern`, in the
// windows named.
struct Grant {
  std::string permission;
  std::string url_pattern;  // e.g. "https://ordra.example/*"
  std::vector<std::string> windows;
};

struct Capability {
  std::string identifier;
  std::vector<Grant> grants;
};

struct Asset {
  std::string mime_type;
  std::string bytes;
};

struct AppContext {
  std::optional<std::string> product_name;
  std::string main_binary_name;
  SemVer version;
  std::string identifier;  // bundle identifier
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> csp;
  bool global_page_interface = false;
  UpdaterSettings updater;
  PackageInfo package;
  std::string acl_key;                   // the key the permission set is registered under
  std::vector<Permission> permissions;   // in identifier order
  std::vector<Capability> capabilities;  // the only grants
  std::map<std::string, Asset> assets;   // embedded files by path
  std::vector<std::string> window_icon_files;
};

}  // namespace fw
