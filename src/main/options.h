// Everything the program is configured with, handed in to run_program as one value: the
// program builds it from what it was compiled with; a test builds its own.
#pragma once

#include <optional>

#include "aiget/settings.h"
#include "framework/config.h"
#include "sys/fs_env.h"
#include "sys/known_folders.h"

namespace ordra {

struct Options {
  // Configuration, permissions, capabilities, the page, and the updater's endpoint and key.
  fw::AppContext context;
  // The AI pack manifest and the download's timing.
  aiget::PackSettings pack;
  // The file-system environment for the run; none: the real one.
  sys::FsEnv* env = nullptr;
  // The user's folders; none: what the host reads (the environment and user-dirs.dirs).
  std::optional<sys::KnownFolders> folders;
};

// The options compiled into the program. The application context is built on a thread of its
// own with an 8 MiB stack; a failure to make that thread ends the process with its message.
Options compiled_options();

}  // namespace ordra
