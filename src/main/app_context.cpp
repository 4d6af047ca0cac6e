/*
 * Builds the fixed application context: names, version, icons, updater settings, and one allow and
 * one deny permission per page command. It adds a single capability that grants every command to
 * the main window for https pages of the site domain and its www host, and serves the placeholder
 * page at /index.html.
 */
#include "main/app_context.h"

#include <algorithm>

#include "build_settings.h"
#include "placeholder_page.h"

namespace ordra {

namespace {

std::string hyphenated(std::string_view command) {
  std::string s(command);
  // Permission names use hyphens where command names use underscores, so "a_b" becomes
  // "allow-a-b".
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::vector<fw::Permission> app_permission_set() {
  std::vector<fw::Permission> set;
  // The set holds 21 allow entries, each granting its own command, followed by 21 deny entries,
  // each refusing it.
  for (auto name : kCommandNames) {
    set.push_back({"allow-" + hyphenated(name), {std::string(name)}, {}});
  }
  for (auto name : kCommandNames) {
    set.push_back({"deny-" + hyphenated(name), {}, {std::string(name)}});
  }
  return set;
}

fw::Capability site_capability() {
  fw::Capability cap{"site", {}};
  const std::string domain = settings::kSiteDomain;
  for (auto name : kCommandNames) {
    // There are two grants per command, 42 in all, each covering every path under its host.
    for (const std::string& host : {domain, "www." + domain}) {
      cap.grants.push_back(
          {"allow-" + hyphenated(name), "https://" + host + "/*", {std::string(kMainWindow)}});
    }
  }
  return cap;
}

}  // namespace

fw::AppContext build_app_context() {
  fw::AppContext c;
  c.product_name = std::string(kProductName);
  c.main_binary_name = "ordra-quarry";
  c.version = fw::SemVer{1, 0, 0, "", ""};
  c.identifier = settings::kBundleId;
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons-quarry/32x32.png", "icons-quarry/128x128.png",
                    "icons-quarry/128x128@2x.png", "icons-quarry/icon.ico"};
  c.global_page_interface = false;
  c.updater.endpoints = {settings::kUpdaterEndpoint};
  c.updater.pubkey = settings::kUpdaterPubkey;
  c.updater.install_mode = "passive";
  c.package = {
      std::string(kProductName), c.version.text(), {"Halvane"}, "Ordra · Halvane", "ordra-desktop"};
  c.acl_key = "__app-acl__";
  c.permissions = app_permission_set();
  c.capabilities = {site_capability()};
  c.assets["/index.html"] = fw::Asset{"text/html", std::string(settings::kPlaceholderPage)};
  c.window_icon_files = {"icons-quarry/32x32.png", "icons-quarry/128x128.png",
                         "icons-quarry/128x128@2x.png"};
  return c;
}

}  // namespace ordra
