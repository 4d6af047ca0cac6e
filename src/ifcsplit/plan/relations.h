// The spatial relationships of a model, collected once from the index. All values are
// entity indices.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ifcsplit/plan/type_flags.h"
#include "ifcsplit/scan/step_index.h"

namespace ifcsplit {

using EntityList = std::vector<std::uint32_t>;

struct ContainmentRecord {
  std::uint32_t structure;
  EntityList elements;
};

struct RelationTables {
  EntityList relationships;  // every IFCREL* entity, in file order
  EntityList styled_items;   // every IFCSTYLEDITEM, in file order
  std::vector<ContainmentRecord> containment;
  std::unordered_map<std::uint32_t, EntityList> contained;  // structure -> elements
  std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
  std::unordered_map<std::uint32_t, EntityList> children_of;
  std::unordered_map<std::uint32_t, EntityList> openings;  // element -> openings
};

RelationTables collect_relations(const StepIndex& index, const TypeFlags& flags);

// Looks `key` up in a map of lists; an empty list when it is missing.
const EntityList& list_of(const std::unordered_map<std::uint32_t, EntityList>& map,
                          std::uint32_t key);

}  // namespace ifcsplit
