/*
 * Scans every entity once, listing styled items and relationships. Containment, aggregation and
 * voids relationships become lookup maps keyed by entity.
 */
#include "ifcsplit/plan/relations.h"

namespace ifcsplit {

namespace {

// The resolved references of an entity, split into direct ones and list ones.
void resolved_references(const StepIndex& index, std::uint32_t e, EntityList& direct,
                         EntityList& listed) {
  direct.clear();
  listed.clear();
  // References marked with LIST_REF_FLAG come from a list attribute; unresolved references are
  // dropped.
  for (std::uint32_t ref : index.references(e)) {
    auto target = index.resolve(ref);
    if (!target) continue;
    ((ref & LIST_REF_FLAG) ? listed : direct).push_back(*target);
  }
}

}  // namespace

const EntityList& list_of(const std::unordered_map<std::uint32_t, EntityList>& map,
                          std::uint32_t key) {
  // A static empty list lets a missing key return a reference that stays valid after the call.
  static const EntityList empty;
  auto it = map.find(key);
  return it == map.end() ? empty : it->second;
}

RelationTables collect_relations(const StepIndex& index, const TypeFlags& flags) {
  RelationTables t;
  EntityList direct, listed;
  const std::uint32_t n = index.size();
  for (std::uint32_t e = 0; e < n; ++e) {
    if (flags.has(e, kStyledItem)) {
      t.styled_items.push_back(e);
      continue;
    }
    if (!flags.has(e, kRelationship)) continue;
    t.relationships.push_back(e);
    if (flags.has(e, kContainment)) {
      resolved_references(index, e, direct, listed);
      // The last direct reference is the structure, and the listed ones are its elements.
      if (!direct.empty()) t.containment.push_back({direct.back(), listed});
    } else if (flags.has(e, kAggregation)) {
      resolved_references(index, e, direct, listed);
      if (direct.empty()) continue;
      std::uint32_t parent = direct.back();
      // try_emplace keeps the first parent seen when a child appears in more than one aggregation.
      for (std::uint32_t child : listed) t.parent_of.try_emplace(child, parent);
      EntityList& children = t.children_of[parent];
      children.insert(children.end(), listed.begin(), listed.end());
    } else if (flags.has(e, kVoids)) {
      resolved_references(index, e, direct, listed);
      // Voids use the second and third direct references, element then opening.
      if (direct.size() >= 3) t.openings[direct[1]].push_back(direct[2]);
    }
  }
  // Records naming the same structure are merged into one contained list.
  for (const ContainmentRecord& record : t.containment) {
    EntityList& elements = t.contained[record.structure];
    elements.insert(elements.end(), record.elements.begin(), record.elements.end());
  }
  return t;
}

}  // namespace ifcsplit
