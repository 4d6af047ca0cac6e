// The one pass over the input that copies a batch's marked instances into its pieces' files:
// reader threads read the input in chunks cut at instance boundaries while writer threads,
// each owning a fixed share of the pieces, copy and write their pieces' instances. Writes into
// the page cache of different files scale across cores; one file's bytes keep their order.
#pragma once

#include <cstdint>
#include <vector>

#include "ifcsplit/plan/marking.h"
#include "ifcsplit/write/batch.h"
#include "ifcsplit/write/piece_writer.h"

namespace ifcsplit {

struct CopyTarget {
  const SplitPlan& plan;
  const sys::File& input;  // opened again through its handle, with its environment
  const PieceMarks& marks;
  // One per piece of the batch, by its bit, with the bytes it will receive at most.
  const std::vector<PieceWriter*>& writers;
  const std::vector<std::uint64_t>& piece_bytes;
};

// Appends every marked instance, in file order and followed by a line end, to the writer of
// each of its bits; relationships lose their references into other pieces. The first failure
// stops every thread and is the answer.
sys::Status copy_marked_instances(const CopyTarget& target, const BatchSetup& setup);

}  // namespace ifcsplit
