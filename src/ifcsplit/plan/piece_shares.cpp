/*
 * Assigns whole pieces to threads greedily so that thread loads end up close.
 */
#include "ifcsplit/plan/piece_shares.h"

#include <algorithm>
#include <numeric>

namespace ifcsplit {

std::vector<MarkBits> share_pieces(const std::vector<std::uint64_t>& piece_loads,
                                   std::size_t threads) {
  // Zero threads still yield one share, which then holds every piece.
  std::vector<MarkBits> shares(std::max<std::size_t>(threads, 1), 0);
  std::vector<std::uint64_t> load(shares.size(), 0);
  std::vector<std::size_t> order(piece_loads.size());
  std::iota(order.begin(), order.end(), 0);
  // Largest first, each to the thread with the least load so far.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return piece_loads[a] > piece_loads[b]; });
  // Ties in load keep piece order, and the first least-loaded thread wins. Loads {5, 3, 3} on two
  // threads give shares {0b001, 0b110}.
  for (std::size_t k : order) {
    const auto w =
        static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    shares[w] |= MarkBits{1} << k;
    load[w] += piece_loads[k];
  }
  return shares;
}

}  // namespace ifcsplit
