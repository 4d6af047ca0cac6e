// Reading the plain files the page names.
#pragma once

#include <string>

#include "sys/dir.h"
#include "sys/fs.h"
#include "sys/fs_env.h"
#include "sys/result.h"

namespace docfolder {

// `name` in `folder` opened for reading, with its metadata (no link followed, never waiting on
// a FIFO or a device); "not found" when it cannot be opened or is a folder.
struct OpenFile {
  sys::File file;
  sys::Metadata meta;
};
sys::Result<OpenFile> open_plain_file(const sys::Dir& folder, const std::string& name);

// The same for a file named by a full path, links followed (a file the user opened).
sys::Result<OpenFile> open_plain_file(sys::FsEnv& env, const sys::Path& path);

}  // namespace docfolder
