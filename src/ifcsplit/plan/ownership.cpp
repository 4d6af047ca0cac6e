/*
 * Picks the spatial roots that become pieces and gives each entity to the first piece whose walk
 * from its root reaches it. It then groups the owned entities per piece, in index order.
 */
#include "ifcsplit/plan/ownership.h"

#include <unordered_set>

namespace ifcsplit {

EntityList choose_pieces(const StepIndex& index, const TypeFlags& flags,
                         const RelationTables& tables, std::size_t max_pieces) {
  EntityList pieces;
  std::unordered_set<std::uint32_t> chosen;
  for (std::uint32_t e = 0; e < index.size(); ++e) {
    if (flags.has(e, kStorey)) {
      pieces.push_back(e);
      chosen.insert(e);
    }
  }
  // The set keeps a storey that containment also names from becoming a second piece.
  for (const ContainmentRecord& record : tables.containment) {
    if (flags.has(record.structure, kSpatial) && chosen.insert(record.structure).second) {
      pieces.push_back(record.structure);
    }
  }
  // Truncation drops the later roots, so containment structures go before storeys.
  if (pieces.size() > max_pieces) pieces.resize(max_pieces);
  return pieces;
}

PodArray<std::uint16_t> assign_owners(const StepIndex& index, const TypeFlags& flags,
                                      const RelationTables& tables, const EntityList& pieces) {
  PodArray<std::uint16_t> owner;
  owner.resize(index.size(), NO_PIECE);
  EntityList work;
  auto expand = [&](std::uint32_t e) {
    for (const auto* map : {&tables.contained, &tables.children_of, &tables.openings}) {
      const EntityList& more = list_of(*map, e);
      work.insert(work.end(), more.begin(), more.end());
    }
  };
  // Pieces are walked in order, so an entity reachable from several roots belongs to the
  // lowest-numbered one. Stop-flagged entities are neither owned nor walked through.
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const std::uint32_t root = pieces[p];
    const auto piece = static_cast<std::uint16_t>(p);
    bool root_expanded = false;
    work.assign(1, root);
    while (!work.empty()) {
      std::uint32_t e = work.back();
      work.pop_back();
      if (e == root) {
        // A root owned by an earlier piece keeps that owner but is still walked, once.
        if (owner[root] == NO_PIECE) owner[root] = piece;
        // root_expanded keeps a root that is reached again, as through a cycle, from being
        // expanded twice.
        if (!root_expanded) {
          root_expanded = true;
          expand(root);
        }
        continue;
      }
      if (flags.has(e, kStop) || owner[e] != NO_PIECE) continue;
      owner[e] = piece;
      expand(e);
    }
  }
  return owner;
}

OwnedLists::OwnedLists(const PodArray<std::uint16_t>& owner, std::size_t piece_count) {
  // A counting sort by owner keeps index order inside each piece.
  starts_.resize(piece_count + 1, 0);
  // Owners {1, none, 0, 1} for two pieces give starts {0, 1, 3} and entities {2, 0, 3}.
  for (std::uint16_t o : owner) {
    if (o != NO_PIECE) ++starts_[o + 1u];
  }
  for (std::size_t p = 0; p < piece_count; ++p) starts_[p + 1] += starts_[p];
  entities_.resize(starts_[piece_count]);
  PodArray<std::uint32_t> next;
  next.resize(piece_count);
  for (std::size_t p = 0; p < piece_count; ++p) next[p] = starts_[p];
  for (std::size_t e = 0; e < owner.size(); ++e) {
    if (owner[e] != NO_PIECE) entities_[next[owner[e]]++] = static_cast<std::uint32_t>(e);
  }
}

std::uint32_t count_elements(const TypeFlags& flags, std::span<const std::uint32_t> owned,
                             std::uint32_t root) {
  std::uint32_t n = 0;
  for (std::uint32_t e : owned) {
    if (e != root && !flags.has(e, kSpatial) && !flags.has(e, kOpening)) ++n;
  }
  return n;
}

}  // namespace ifcsplit
