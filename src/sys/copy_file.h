// Copying one plain file over another without ever damaging the target.
#pragma once

#include <string_view>

#include "sys/fs_env.h"
#include "sys/path.h"
#include "sys/result.h"

namespace sys {

enum class CopyOutcome {
  Copied,
  SameFile,  // `to` already is `from` (same device and inode, links followed): nothing done
  NotPlain,  // `from` is a link, a folder or no regular file (checked on the open handle)
};

// Copies `from` to a work file in the folder of `to`, flushes it and renames it over `to`. The
// copy has the source's permission bits less the umask, without set-user-id, set-group-id and
// the sticky bit, and never writable by group or others (at most 0755). Holes of the source stay
// holes. Before it creates anything it checks that the folder's file system has room for the
// source's data (the old `to` stays until the rename, so it frees nothing), else fails with ENOSPC.
// A failure removes the work file and leaves `to` as it was.
Result<CopyOutcome> copy_file_replacing(const Path& from, const Path& to,
                                        FsEnv& env = FsEnv::real());

// Whether `name` has the form of a copy's work file: ".", the target's name, ".copy-" and 12
// lowercase hex digits.
bool is_copy_work_file_name(std::string_view name);

// Removes the work files that failed or killed copies left directly in `folder`: plain files
// named like one that no copy of this process is writing. Anything else stays; a failure is
// passed over.
void remove_stale_copy_work_files(const Path& folder, FsEnv& env = FsEnv::real());

}  // namespace sys
