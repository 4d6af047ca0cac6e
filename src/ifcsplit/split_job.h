// The blocking job of the split command: clear the output folder's files, then split.
#pragma once

#include <vector>

#include "ifcsplit/write/batch.h"
#include "sys/dir.h"
#include "sys/fs.h"

namespace ifcsplit {

// Deletes every plain file of `output_folder` (earlier pieces, left-over work files, anything
// else; sub-folders and links stay), then splits `input` into it, every step relative to the
// two handles. Holds the folder's lock throughout, so a second split of the same file waits
// instead of deleting this one's files.
sys::Result<std::vector<SplitPiece>> run_split_job(sys::Dir output_folder, sys::File input);

// The same on paths, opened first with `env` (tools and tests).
sys::Result<std::vector<SplitPiece>> run_split_job(sys::Path output_folder, sys::Path input,
                                                   sys::FsEnv& env = sys::FsEnv::real());

}  // namespace ifcsplit
