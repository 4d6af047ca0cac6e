/*
 * Maps an id to its entity's position in `ids`. build() picks a direct table indexed by id,
 * holding the position plus one, or a sorted array of id<<32 | position, keeping one entry per id.
 * In both forms, a repeated id resolves to its last entity.
 */
#include "ifcsplit/id_lookup.h"

#include <algorithm>

namespace ifcsplit {

namespace {

// Largest table that stays direct: two slots per instance plus 262,144 slots (1 MiB).
std::uint64_t dense_limit(std::size_t count) {
  return 2 * static_cast<std::uint64_t>(count) + 262144;
}

}  // namespace

IdLookup IdLookup::build(const PodArray<std::uint32_t>& ids) {
  IdLookup out;
  std::uint64_t max_id = 0;
  for (std::uint32_t id : ids) max_id = std::max<std::uint64_t>(max_id, id);
  // With 1,000 ids the limit is 264,144. A largest id of 200,000 needs 200,001 slots and stays
  // direct, while one of 1,000,000 goes sparse.
  if (ids.empty() || max_id + 1 <= dense_limit(ids.size())) {
    out.dense_ = true;
    out.table_.resize(ids.empty() ? 0 : static_cast<std::size_t>(max_id + 1));
    for (std::size_t e = 0; e < ids.size(); ++e) {
      out.table_[ids[e]] = static_cast<std::uint32_t>(e + 1);
    }
    return out;
  }
  out.dense_ = false;
  out.sorted_.resize(ids.size());
  for (std::size_t e = 0; e < ids.size(); ++e) {
    // The id sits in the high half, so sorting orders the pairs by id, then by position.
    out.sorted_[e] = static_cast<std::uint64_t>(ids[e]) << 32 | e;
  }
  std::sort(out.sorted_.data(), out.sorted_.data() + out.sorted_.size());
  // Keep the last entity of every id: it is the one a reference resolves to.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.sorted_.size(); ++i) {
    bool last_of_id =
        i + 1 == out.sorted_.size() || (out.sorted_[i + 1] >> 32) != (out.sorted_[i] >> 32);
    if (last_of_id) out.sorted_[kept++] = out.sorted_[i];
  }
  out.sorted_.truncate(kept);
  out.sorted_.shrink_to_fit();
  return out;
}

std::optional<std::uint32_t> IdLookup::find_sparse(std::uint32_t id) const {
  const std::uint64_t* first = sorted_.begin();
  const std::uint64_t* last = sorted_.end();
  const std::uint64_t key = static_cast<std::uint64_t>(id) << 32;
  // The id with a zero low half sorts before every pair of that id, so lower_bound lands on its
  // one kept entry.
  const std::uint64_t* it = std::lower_bound(first, last, key);
  if (it == last || (*it >> 32) != id) return std::nullopt;
  return static_cast<std::uint32_t>(*it);
}

}  // namespace ifcsplit
