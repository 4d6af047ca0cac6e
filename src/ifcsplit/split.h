// Splitting an IFC model into one file per building storey and per other element-holding
// spatial structure, streaming: the model is never held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sys/path.h"
#include "sys/result.h"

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

// Splits `input` into `output_folder` (created with its parents). Answers the pieces in
// piece order or the failure text: the system's "{message} (os error {n})", "not an IFC
// file ..." or "failed to fill whole buffer". Splits into the same folder never overlap:
// a second one waits until the first has finished.
sys::Result<std::vector<SplitPiece>> split_ifc_file(const sys::Path& input,
                                                    const sys::Path& output_folder,
                                                    const SplitObserver& observer = {},
                                                    const BatchSetup& setup = {});

}  // namespace ifcsplit
