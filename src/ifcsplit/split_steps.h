// split_ifc_file for callers that already hold the output folder's lock.
#pragma once

#include "ifcsplit/split.h"

namespace ifcsplit {

enum class FolderLocking { Take, AlreadyHeld };

sys::Result<std::vector<SplitPiece>> split_ifc_file(const sys::Path& input,
                                                    const sys::Path& output_folder,
                                                    const SplitObserver& observer,
                                                    FolderLocking locking);

}  // namespace ifcsplit
