// Pieces shared out to the threads of a batch, each thread taking whole pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "ifcsplit/plan/marking.h"

namespace ifcsplit {

// Shares the pieces of a batch out to `threads` threads so that their loads (bytes to write,
// entities to mark) come out even: the bits of each thread's pieces.
std::vector<MarkBits> share_pieces(const std::vector<std::uint64_t>& piece_loads,
                                   std::size_t threads);

}  // namespace ifcsplit
