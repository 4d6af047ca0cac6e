// The index pass on several threads. The data section is read in blocks; every block is cut
// into chunks that workers scan at once. A chunk after the first starts right after the first
// ';' behind its cut that stands outside a string, found by the parity of the quotes before
// it (a quote inside a string is doubled, so an odd count means the cut is in a string). The
// guess holds when the previous chunk, scanned exactly, ends there between instances; when it
// does not (a ';' in a comment, a quote outside any instance), the chunk is scanned again in
// order from the previous chunk's real end. The index is therefore exactly the one-pass index.
#pragma once

#include "ifcsplit/scan/step_index.h"
#include "sys/fs.h"

namespace ifcsplit {

enum class ParallelOutcome { Done, Sequential };

// Indexes the file from `start` on into `index` (header already set). Answers Sequential,
// with `index` untouched, when the file is too small to share out or when any error turned up:
// the one-pass index then gives the exact failure text.
sys::Result<ParallelOutcome> index_in_parallel(const sys::File& file, std::uint64_t start,
                                               StepIndex& index, const IndexLimits& limits,
                                               const ScanSetup& setup);

// The threads to use for `setup` on a data section of `bytes` bytes; 1 means one pass.
unsigned scan_threads(const ScanSetup& setup, std::uint64_t bytes);

}  // namespace ifcsplit
