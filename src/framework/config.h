// The compiled-in application context that the framework is built with.
#pragma once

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

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode;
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
