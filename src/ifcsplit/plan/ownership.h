// Which spatial structures become pieces, and which piece owns each entity.
#pragma once

#include <cstdint>
#include <vector>

#include "ifcsplit/base/pod_array.h"
#include "ifcsplit/plan/relations.h"

namespace ifcsplit {

inline constexpr std::size_t MAX_PIECES = 65534;
inline constexpr std::uint16_t NO_PIECE = 0xFFFF;

// The roots: every IFCBUILDINGSTOREY in file order, then every other spatial structure that a
// containment relationship names, in record order; at most MAX_PIECES.
EntityList choose_pieces(const StepIndex& index, const TypeFlags& flags,
                         const RelationTables& tables, std::size_t max_pieces = MAX_PIECES);

// For every entity the piece that owns it, or NO_PIECE.
PodArray<std::uint16_t> assign_owners(const StepIndex& index, const TypeFlags& flags,
                                      const RelationTables& tables, const EntityList& pieces);

// The entities each piece owns, in index order.
class OwnedLists {
 public:
  OwnedLists(const PodArray<std::uint16_t>& owner, std::size_t piece_count);
  std::span<const std::uint32_t> of(std::size_t piece) const {
    return {entities_.data() + starts_[piece], starts_[piece + 1] - starts_[piece]};
  }

 private:
  PodArray<std::uint32_t> starts_;
  PodArray<std::uint32_t> entities_;
};

// Owned entities without the root, spatial entities and openings.
std::uint32_t count_elements(const TypeFlags& flags, std::span<const std::uint32_t> owned,
                             std::uint32_t root);

}  // namespace ifcsplit
