// Symbolic links, permission bits and handing an open file to a library that reads through a
// descriptor of its own.
#pragma once

#include <string>

#include "sys/fs.h"
#include "sys/path.h"
#include "sys/result.h"

namespace sys {

// Makes `link` a symbolic link holding `target`; fails when `link` exists.
Status make_symlink(const std::string& target, const Path& link);
// Sets the permission bits of an open file.
Status set_mode(const File& file, unsigned mode);
// A new descriptor for the same open file; the caller owns it.
Result<int> duplicate(const File& file);

}  // namespace sys
