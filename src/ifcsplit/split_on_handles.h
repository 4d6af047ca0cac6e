// The split on open handles: the five steps from index to piece files. The split job, which
// holds the output folder's lock already and checked both handles itself, calls it directly.
#pragma once

#include <functional>
#include <vector>

#include "ifcsplit/write/batch.h"
#include "sys/dir.h"
#include "sys/fs.h"
#include "sys/result.h"

namespace ifcsplit {

enum class FolderLocking { Take, AlreadyHeld };

// Opens (and makes) the output folder once the input has been indexed, so that a model that
// cannot be split leaves no folder behind.
using OutputOpener = std::function<sys::Result<sys::Dir>()>;

sys::Result<std::vector<SplitPiece>> split_ifc_file(const sys::File& input,
                                                    const OutputOpener& open_output,
                                                    const SplitObserver& observer,
                                                    FolderLocking locking,
                                                    const BatchSetup& setup = {});

}  // namespace ifcsplit
