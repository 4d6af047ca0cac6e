// The index of a STEP file's data section: for every complete instance its byte range, its
// type name and the ids it references, in file order. Numbers only; no instance text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ifcsplit/base/pod_array.h"
#include "ifcsplit/scan/id_lookup.h"
#include "ifcsplit/scan/index_columns.h"
#include "ifcsplit/scan/type_names.h"
#include "sys/result.h"

namespace ifcsplit {

// Set on a reference whose '#' stood inside a nested list or a typed value.
inline constexpr std::uint32_t LIST_REF_FLAG = 0x80000000u;
inline constexpr std::uint32_t MAX_REF_ID = 2147483647u;

struct EntityRecord {
  std::uint64_t offset;  // of the instance's '#'
  std::uint32_t length;  // from the '#' through the terminating ';'
  std::uint32_t first_ref;
  std::uint32_t ref_count;
  std::uint16_t type_index;
};

// Bounds of the index; tests lower them to reach the refusals with small files.
struct IndexLimits {
  std::uint64_t max_instance_length = 0xFFFFFFFFu;
  std::size_t max_type_names = TYPE_NAMES_MAX;
};

// How the data section is scanned. Any choice gives the same index.
struct ScanSetup {
  unsigned threads = 0;                // 0: as many as pay (up to 4); 1: one pass in order
  std::size_t chunk_bytes = 2u << 20;  // what one worker scans at a time
};

class StepIndex {
 public:
  std::string header;  // the file through the end of the "DATA;" line
  TypeNames type_names;
  IdLookup ids;
  // One entry per entity, in file order (entity index = position).
  OffsetColumn offsets;
  LengthColumn lengths;
  PodArray<std::uint16_t> types;
  // first_refs has one more entry than there are entities: entity e's references are
  // refs[first_refs[e]] up to refs[first_refs[e + 1]].
  PodArray<std::uint32_t> first_refs;
  PodArray<std::uint32_t> refs;

  std::uint32_t size() const { return static_cast<std::uint32_t>(offsets.size()); }
  EntityRecord entity(std::uint32_t e) const {
    return {offsets[e], lengths[e], first_refs[e], first_refs[e + 1] - first_refs[e], types[e]};
  }
  std::span<const std::uint32_t> references(std::uint32_t e) const {
    return {refs.data() + first_refs[e], first_refs[e + 1] - first_refs[e]};
  }
  const std::string& type_name(std::uint32_t e) const { return type_names.text(types[e]); }
  // The entity a stored reference (flag ignored) or an id names, if any.
  std::optional<std::uint32_t> resolve(std::uint32_t ref) const {
    return ids.find(ref & ~LIST_REF_FLAG);
  }
  std::size_t memory_bytes() const;
};

// Room in the columns for a data section of `bytes` bytes, taken once (pages are only
// touched when used), and the last step once all is read; both ways of indexing share them.
void reserve_for_size(StepIndex& index, std::uint64_t bytes);
void finish_index(StepIndex& index);

}  // namespace ifcsplit
