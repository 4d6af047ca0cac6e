// The pieces of a batch, one bit each, shared out to the batch's threads, each thread taking
// whole pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ifcsplit {

inline constexpr std::size_t BATCH_SIZE = 64;
// One bit per piece of a batch.
using MarkBits = std::uint64_t;

// Shares the pieces of a batch out to `threads` threads so that their loads (bytes to write,
// entities to mark) come out even: the bits of each thread's pieces.
std::vector<MarkBits> share_pieces(const std::vector<std::uint64_t>& piece_loads,
                                   std::size_t threads);

}  // namespace ifcsplit
