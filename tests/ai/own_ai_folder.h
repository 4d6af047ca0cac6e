// Where the program keeps its own AI folder, in test user folders.
#pragma once

#include <filesystem>
#include <string>

#include "headless_client.h"

namespace ordra::testing {

inline const std::string kBundleId = ORDRA_TEST_BUNDLE_ID;

inline std::filesystem::path own_ai_folder(const UserFolders& u) {
  return u.data / kBundleId / "ai";
}

}  // namespace ordra::testing
