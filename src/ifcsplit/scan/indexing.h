// Indexing a STEP file: its header, then its data section in one pass in file order or on
// several threads where that pays. Any way gives the same index.
#pragma once

#include <string>

#include "ifcsplit/scan/input_reader.h"
#include "ifcsplit/scan/step_index.h"
#include "sys/path.h"
#include "sys/result.h"

namespace ifcsplit {

// Reads the rest of the file once and builds the index; `header` becomes its header.
sys::Result<StepIndex> index_data_section(InputReader& reader, std::string header,
                                          const IndexLimits& limits = {},
                                          const ScanSetup& setup = {});

// The header and the data section of the file at `path`, opened with `env`.
sys::Result<StepIndex> index_step_file(const sys::Path& path, const IndexLimits& limits = {},
                                       const ScanSetup& setup = {},
                                       sys::FsEnv& env = sys::FsEnv::real());

}  // namespace ifcsplit
