// File operations that never follow a link at the last name of a path, folder creation that
// answers the error of the call that failed, and a folder listing that examines only the entries a
// caller wants. They guard the document folder's boundary: a link placed where a file is expected
// makes the call fail instead of reaching the file the link names. Every failure is the system's
// text.
#pragma once

#include <string_view>
#include <vector>

#include "sys/fs.h"
#include "sys/path.h"
#include "sys/result.h"

namespace sys {

// Opens an existing file for reading. A link at the last name fails ("Too many levels of
// symbolic links (os error 40)"); a FIFO does not block the caller.
Result<File> open_read_nofollow(const Path& path, FsEnv& env = FsEnv::real());
// Creates the file or empties an existing one, for writing; a link at the last name fails.
Result<File> create_nofollow(const Path& path, FsEnv& env = FsEnv::real());
// Opens an existing file for writing; a link at the last name fails, a missing file fails.
Result<File> open_write_nofollow(const Path& path, FsEnv& env = FsEnv::real());
// Creates a new file for writing with `mode` less the process umask; fails when the name exists
// in any form, so the mode is never that of an earlier file.
Result<File> create_new_nofollow(const Path& path, unsigned mode, FsEnv& env = FsEnv::real());

// Makes one folder (mode 0777 before the umask); its parent must exist.
Status make_dir(const Path& path);

// Lists a folder without "." and ".."; an entry whose name `wanted` refuses is never examined,
// and entries that vanish or cannot be examined are skipped. The metadata is of the entry
// itself (links not followed). Fails only when the folder cannot be opened; a read failure in
// the middle ends the listing with the entries read so far.
Result<std::vector<DirEntry>> read_dir_if(const Path& path, bool (*wanted)(std::string_view name));

}  // namespace sys
