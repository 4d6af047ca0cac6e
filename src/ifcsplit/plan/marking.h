// What each piece file must hold: for the pieces of one batch, one bit per piece on every
// entity the piece's file needs.
#pragma once

#include <cstdint>

#include "ifcsplit/plan/ownership.h"
#include "ifcsplit/plan/piece_shares.h"

namespace ifcsplit {

using PieceMarks = PodArray<MarkBits>;

// Everything decided once per split, before any file is written.
struct SplitPlan {
  const StepIndex& index;
  const TypeFlags& flags;
  const RelationTables& tables;
  const EntityList& pieces;
  const PodArray<std::uint16_t>& owner;
  const OwnedLists& owned;

  bool is_free(std::uint32_t e) const { return owner[e] == NO_PIECE; }
  bool is_spatial(std::uint32_t e) const { return flags.has(e, kSpatial); }
};

// Sets bit `k` on everything piece `piece` needs: what it owns, its parent chain, the
// relationships that stay inside it, what these reach that no piece owns, and the styled
// items of its geometry. `work` is scratch space.
void mark_piece(const SplitPlan& plan, PieceMarks& marks, std::size_t piece, unsigned k,
                EntityList& work);

// Closure: pops entities from `work` and marks every free, non-spatial entity they
// reference that lacks `bit`, until `work` is empty.
void mark_reachable(const SplitPlan& plan, PieceMarks& marks, MarkBits bit, EntityList& work);

// Zeroes the marks and marks the pieces of batch `batch` on up to `threads` threads (any
// number gives the same marks); answers how many pieces it holds.
std::size_t mark_batch(const SplitPlan& plan, PieceMarks& marks, std::size_t batch,
                       unsigned threads = 1);

// True when a reference to `id` (the number as written) must leave a relationship of the
// piece with `bit`: it names an owned or spatial entity outside that piece.
bool is_foreign_reference(const SplitPlan& plan, const PieceMarks& marks, MarkBits bit,
                          std::uint32_t id);

}  // namespace ifcsplit
