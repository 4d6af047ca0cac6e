#include "framework/acl.h"

#include <algorithm>

#include "framework/url.h"

namespace fw {

namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  // '*' matches any run of characters; nothing else is special.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const Permission* find_permission(const AppContext& context, std::string_view id) {
  for (const auto& p : context.permissions) {
    if (p.identifier == id) return &p;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool matches(std::string_view pattern, const Url& u) {
  auto p = parse_url(pattern);
  if (!p) return false;
  if (u.scheme != p->scheme || u.host != p->host || u.port != p->port) return false;
  std::string path = u.path_and_rest.empty() ? "/" : u.path_and_rest;
  return glob_match(p->path_and_rest, path);
}

}  // namespace

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
  auto u = parse_url(url);
  return u && matches(pattern, *u);
}

sys::Status check_permission(const AppContext& context, std::string_view name,
                             std::string_view window, std::string_view url) {
  bool denied = false, allowed = false;
  // The page's address is read once per check, not once per grant.
  const auto page = parse_url(url);
  for (const auto& cap : context.capabilities) {
    for (const auto& grant : cap.grants) {
      const Permission* perm = find_permission(context, grant.permission);
      // A grant whose permission does not name the command cannot change the answer, and
      // reading its address pattern is the costly part.
      if (!perm || (!contains(perm->allow, name) && !contains(perm->deny, name))) continue;
      if (!contains(grant.windows, window) || !page || !matches(grant.url_pattern, *page)) {
        continue;
      }
      if (contains(perm->deny, name)) denied = true;
      if (contains(perm->allow, name)) allowed = true;
    }
  }
  if (allowed && !denied) return {};
  return sys::fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace fw
