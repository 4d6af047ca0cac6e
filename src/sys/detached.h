// Handing the process over to another program: a private executable file, a detached start,
// and the immediate end of this process.
#pragma once

#include "sys/error.h"  // exit_now

#include <string>
#include <string_view>
#include <vector>

#include "sys/fs_env.h"
#include "sys/path.h"
#include "sys/result.h"

namespace sys {

// $XDG_RUNTIME_DIR when set and absolute, else $XDG_CACHE_HOME, else ~/.cache. None when no
// such folder can be named.
Result<Path> private_work_folder();

// Writes `bytes` to a new file "<prefix>XXXXXX" (random) in `folder`, created exclusively
// with mode 0700; missing folders are made. A failed write removes the file. The bytes go
// through `env`.
Result<Path> write_private_executable(const Path& folder, std::string_view prefix,
                                      std::string_view bytes, FsEnv& env = FsEnv::real());

// Starts `program` with `args` in a session of its own, standard streams on /dev/null, and
// does not wait for it. Succeeds only when the program was executed.
Status start_detached(const Path& program, const std::vector<std::string>& args);

}  // namespace sys
