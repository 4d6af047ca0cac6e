// From instance id to entity index. Ids close to the number of instances use a direct table;
// a model whose ids lie far above its instance count (id 4,000,000,000 in a small file) uses
// a sorted array instead, so memory follows the number of instances, never the largest id.
#pragma once

#include <cstdint>
#include <optional>

#include "ifcsplit/base/pod_array.h"

namespace ifcsplit {

class IdLookup {
 public:
  // `ids[e]` is the id of entity e; a later entity with the same id replaces an earlier one.
  static IdLookup build(const PodArray<std::uint32_t>& ids);

  // Filled while the file is read, so no separate array of ids is kept: entity e has `id`,
  // entities come in increasing order, and `finish` follows the last one.
  void add(std::uint32_t id, std::uint32_t e) {
    if (id > max_id_) max_id_ = id;
    if (dense_ && id < table_.size()) {
      table_[id] = e + 1;
      return;
    }
    add_slow(id, e);
  }
  void finish(std::size_t count);

  // The entity that `id` names, if any.
  std::optional<std::uint32_t> find(std::uint32_t id) const {
    if (dense_) {
      if (id < table_.size() && table_[id] != 0) return table_[id] - 1;
      return std::nullopt;
    }
    return find_sparse(id);
  }

  bool dense() const { return dense_; }
  std::size_t memory_bytes() const { return table_.memory_bytes() + sorted_.memory_bytes(); }

 private:
  void add_slow(std::uint32_t id, std::uint32_t e);
  std::optional<std::uint32_t> find_sparse(std::uint32_t id) const;

  bool dense_ = true;
  std::uint32_t max_id_ = 0;
  PodArray<std::uint32_t> table_;   // dense: entity index + 1 by id, 0 for none
  PodArray<std::uint64_t> sorted_;  // sparse: id << 32 | entity index, by id, one per id
};

}  // namespace ifcsplit
