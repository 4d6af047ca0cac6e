// What the batches of a split are told and what they answer: how each batch is marked and
// copied, the progress they report, the record of every finished piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ifcsplit {

struct SplitPiece {
  std::string file;            // file name in the output folder, "{:02}-{}.ifc"
  std::string name;            // decoded Name of the piece's root; may be empty
  std::uint32_t elements = 0;  // owned entities without root, spatial ones and openings
  std::uint64_t bytes = 0;     // size of the finished file

  bool operator==(const SplitPiece&) const = default;
};

// Progress of a split, for the benchmark driver; every member is optional.
struct SplitObserver {
  std::function<void(double seconds, std::uint32_t instances)> indexed;
  // The marking of a batch, a part of its whole time.
  std::function<void(std::size_t batch, double seconds)> batch_marked;
  std::function<void(std::size_t batch, std::size_t pieces, double seconds)> batch_written;
};

// How each batch of pieces is marked and copied. Any choice gives the same files.
struct BatchSetup {
  unsigned threads = 0;                // 0: as many as pay; 1: one thread marks, then reads and
                                       // copies in turn; n: n mark, then readers (one or two)
                                       // read while the rest copy and write
  std::size_t chunk_bytes = 1u << 20;  // input read at a time (a longer instance: itself)
  std::size_t slots = 8;               // chunks read ahead of the slowest writer, at most
};

}  // namespace ifcsplit
