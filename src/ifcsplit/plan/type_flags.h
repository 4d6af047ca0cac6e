// What the splitter needs to know about a type name, worked out once per distinct name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ifcsplit/scan/step_index.h"

namespace ifcsplit {

enum TypeFlag : std::uint16_t {
  kSpatial = 1 << 0,       // one of SPATIAL_TYPES
  kStop = 1 << 1,          // one of STOP_TYPES: the ownership walk does not enter it
  kRelationship = 1 << 2,  // begins with "IFCREL"
  kStyledItem = 1 << 3,    // IFCSTYLEDITEM
  kOpening = 1 << 4,       // IFCOPENINGELEMENT
  kStorey = 1 << 5,        // IFCBUILDINGSTOREY
  kContainment = 1 << 6,   // IFCRELCONTAINEDINSPATIALSTRUCTURE
  kAggregation = 1 << 7,   // IFCRELAGGREGATES or IFCRELNESTS
  kVoids = 1 << 8,         // IFCRELVOIDSELEMENT
};

// The 16 spatial structure types.
bool is_spatial_type(std::string_view name);
// The spatial types without IFCSPACE, IFCSPATIALZONE and IFCEXTERNALSPATIALELEMENT.
bool is_stop_type(std::string_view name);
std::uint16_t type_flags_of(std::string_view name);

class TypeFlags {
 public:
  explicit TypeFlags(const StepIndex& index);
  bool has(std::uint32_t entity, std::uint16_t flag) const {
    return (by_type_[index_.types[entity]] & flag) != 0;
  }

 private:
  const StepIndex& index_;
  std::vector<std::uint16_t> by_type_;
};

}  // namespace ifcsplit
