// The user's known folders, from the XDG variables, user-dirs.dirs and HOME.
#pragma once

#include <optional>

#include "sys/path.h"

namespace sys {

struct KnownFolders {
  std::optional<Path> home;       // $HOME
  std::optional<Path> documents;  // XDG_DOCUMENTS_DIR
  std::optional<Path> downloads;  // XDG_DOWNLOAD_DIR
  std::optional<Path> data_home;  // $XDG_DATA_HOME, else ~/.local/share
  // $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME, else ~/.cache: where the update package goes.
  std::optional<Path> work;
};

// Reads the environment and $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config) now.
KnownFolders read_known_folders();

}  // namespace sys
