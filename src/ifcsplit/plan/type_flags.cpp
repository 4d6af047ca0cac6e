/*
 * Gives each type name a set of bit flags that later passes test instead of comparing strings.
 * type_flags_of works out the flags of one name from two fixed name lists and a few exact names.
 * TypeFlags runs it once per distinct name in the index and keeps the results, so has() costs two
 * array lookups per entity.
 */
#include "ifcsplit/plan/type_flags.h"

#include <algorithm>
#include <array>

namespace ifcsplit {

namespace {

constexpr std::array<std::string_view, 16> kSpatialTypes = {
    "IFCSITE",         "IFCROAD",           "IFCSPACE",          "IFCBRIDGE",
    "IFCPROJECT",      "IFCRAILWAY",        "IFCBUILDING",       "IFCFACILITY",
    "IFCROADPART",     "IFCBRIDGEPART",     "IFCRAILWAYPART",    "IFCSPATIALZONE",
    "IFCFACILITYPART", "IFCBUILDINGSTOREY", "IFCMARINEFACILITY", "IFCEXTERNALSPATIALELEMENT",
};

constexpr std::array<std::string_view, 3> kWalkedSpatialTypes = {"IFCSPACE", "IFCSPATIALZONE",
                                                                 "IFCEXTERNALSPATIALELEMENT"};

bool in(std::string_view name, const auto& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool is_spatial_type(std::string_view name) {
  return in(name, kSpatialTypes);
}

bool is_stop_type(std::string_view name) {
  // IFCSPACE is spatial but walked, so it gets kSpatial only; IFCBUILDINGSTOREY gets kSpatial,
  // kStop and kStorey.
  return is_spatial_type(name) && !in(name, kWalkedSpatialTypes);
}

std::uint16_t type_flags_of(std::string_view name) {
  std::uint16_t f = 0;
  if (is_spatial_type(name)) f |= kSpatial;
  if (is_stop_type(name)) f |= kStop;
  if (name.starts_with("IFCREL")) f |= kRelationship;
  if (name == "IFCSTYLEDITEM") f |= kStyledItem;
  if (name == "IFCOPENINGELEMENT") f |= kOpening;
  if (name == "IFCBUILDINGSTOREY") f |= kStorey;
  if (name == "IFCRELCONTAINEDINSPATIALSTRUCTURE") f |= kContainment;
  // Aggregation and nesting share one flag, so no caller can tell them apart by flags.
  if (name == "IFCRELAGGREGATES" || name == "IFCRELNESTS") f |= kAggregation;
  if (name == "IFCRELVOIDSELEMENT") f |= kVoids;
  return f;
}

TypeFlags::TypeFlags(const StepIndex& index) : index_(index) {
  by_type_.reserve(index.type_names.size());
  // has() indexes this vector by an entity's type number, so the order here must match the order
  // of type_names.texts().
  for (const std::string& name : index.type_names.texts()) by_type_.push_back(type_flags_of(name));
}

}  // namespace ifcsplit
