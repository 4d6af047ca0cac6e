// Reading the entries of an open folder; shared by the folder functions of this layer only.
#pragma once

#include <string_view>
#include <vector>

#include "sys/fs.h"

namespace sys {

// Lists the folder open at `fd` (taken over and closed) without "." and "..". An entry whose
// name `wanted` refuses is never examined; entries that vanish or cannot be examined are
// skipped; a read failure in the middle ends the listing with the entries read so far.
Result<std::vector<DirEntry>> list_open_dir(int fd, bool (*wanted)(std::string_view name));

}  // namespace sys
