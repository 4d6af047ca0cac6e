// Copying one plain file over another without ever damaging the target.
#pragma once

#include "sys/path.h"
#include "sys/result.h"

namespace sys {

enum class CopyOutcome {
  Copied,
  SameFile,  // `to` already is `from` (same device and inode, links followed): nothing done
  NotPlain,  // `from` is a link, a folder or no regular file (checked on the open handle)
};

// Copies `from` to a work file in the folder of `to`, with the source's permission bits,
// flushes it and renames it over `to`. A failure removes the work file and leaves `to` as it
// was.
Result<CopyOutcome> copy_file_replacing(const Path& from, const Path& to);

}  // namespace sys
