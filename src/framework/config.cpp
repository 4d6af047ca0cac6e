/*
 * Renders a SemVer as major.minor.patch, with -pre and +build only when non-empty.
 */
#include "framework/config.h"

namespace fw {

std::string SemVer::text() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) t += "-" + pre;
  if (!build.empty()) t += "+" + build;
  return t;
}

}  // namespace fw
