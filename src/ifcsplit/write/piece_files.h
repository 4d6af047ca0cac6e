// Writing the piece files of one batch: marks, work files, one copy pass, final names.
#pragma once

#include <string>
#include <vector>

#include "ifcsplit/plan/marking.h"
#include "ifcsplit/write/batch.h"
#include "ifcsplit/write/piece_writer.h"

namespace ifcsplit {

inline constexpr std::string_view PIECE_TRAILER = "ENDSEC;\nEND-ISO-10303-21;\n";

// "{:02}-{}.ifc" with the piece's position + 1 and its cleaned name, the name cut at a
// character boundary so that the whole stays within the longest name of a page path.
std::string piece_file_name(std::size_t piece, std::string_view name);

struct BatchInput {
  const SplitPlan& plan;
  const sys::File& input;  // the open input; every reader opens it again through its handle
  const sys::Dir& folder;
  const std::vector<std::string>& names;  // one per piece
  const BatchSetup& setup;
  const SplitObserver& observer;
};

// Writes the pieces of batch `batch` and appends their records to `out`. `marks` and
// `buffers` (BATCH_SIZE write buffers) are reused from batch to batch. A batch whose output
// would not fit in the free space fails before it writes ("No space left on device"); a
// failed batch removes its work files.
sys::Status write_batch(const BatchInput& in, std::size_t batch, PieceMarks& marks,
                        const WriteBuffers& buffers, std::vector<SplitPiece>& out);

}  // namespace ifcsplit
