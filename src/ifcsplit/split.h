// Splitting an IFC model into one file per building storey and per other element-holding
// spatial structure, streaming: the model is never held in memory.
#pragma once

#include <vector>

#include "ifcsplit/write/batch.h"
#include "sys/fs_env.h"
#include "sys/path.h"
#include "sys/result.h"

namespace ifcsplit {

// Splits `input` into `output_folder` (created with its parents). Answers the pieces in
// piece order or the failure text: the system's "{message} (os error {n})", "not an IFC
// file ..." or "failed to fill whole buffer". Splits into the same folder never overlap:
// a second one waits until the first has finished. Both are opened with `env`.
sys::Result<std::vector<SplitPiece>> split_ifc_file(const sys::Path& input,
                                                    const sys::Path& output_folder,
                                                    const SplitObserver& observer = {},
                                                    const BatchSetup& setup = {},
                                                    sys::FsEnv& env = sys::FsEnv::real());

}  // namespace ifcsplit
