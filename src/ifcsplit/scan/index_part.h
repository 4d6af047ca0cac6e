// The entities of one stretch of the data section, as one worker of the parallel index finds
// them: type indexes and reference positions are its own until the stretch joins the index.
#pragma once

#include <cstdint>
#include <vector>

#include "ifcsplit/base/pod_array.h"
#include "ifcsplit/scan/index_columns.h"
#include "ifcsplit/scan/type_names.h"

namespace ifcsplit {

struct IndexPart {
  PodArray<std::uint64_t> offsets;
  PodArray<std::uint32_t> lengths;
  PodArray<std::uint32_t> ids;
  PodArray<std::uint16_t> types;            // into this part's type_names
  PodArray<std::uint32_t> ref_ends;         // refs.size() after each entity
  PodArray<std::uint32_t> refs;             // a trailing unfinished instance's references included
  std::vector<std::uint32_t> long_lengths;  // entities whose length does not fit 16 bits
  TypeNames type_names;

  std::size_t entity_count() const { return offsets.size(); }
  void add_entity(std::uint64_t offset, std::uint32_t length, std::uint32_t id,
                  std::uint16_t type) {
    if (LengthColumn::is_long(length)) [[unlikely]]
      long_lengths.push_back(static_cast<std::uint32_t>(offsets.size()));
    offsets.push_back(offset);
    lengths.push_back(length);
    ids.push_back(id);
    types.push_back(type);
    ref_ends.push_back(static_cast<std::uint32_t>(refs.size()));
  }
  // Empties the part and keeps its memory for the next stretch.
  void clear() {
    offsets.truncate(0);
    lengths.truncate(0);
    ids.truncate(0);
    types.truncate(0);
    ref_ends.truncate(0);
    refs.truncate(0);
    long_lengths.clear();
    type_names.clear();
  }
};

}  // namespace ifcsplit
