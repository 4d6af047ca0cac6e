#include "ifcsplit/scan/id_lookup.h"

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
  for (std::size_t e = 0; e < ids.size(); ++e) out.add(ids[e], static_cast<std::uint32_t>(e));
  out.finish(ids.size());
  return out;
}

void IdLookup::add_slow(std::uint32_t id, std::uint32_t e) {
  if (dense_) {
    // The table never outgrows the limit of the entities seen so far, which only rises, so a
    // table that lasts to the end is within the final limit too.
    const std::uint64_t limit = dense_limit(static_cast<std::size_t>(e) + 1);
    if (id < limit) {
      const std::uint64_t grown = table_.size() + table_.size() / 2;
      table_.resize_zeroed(
          static_cast<std::size_t>(std::min(limit, std::max<std::uint64_t>(grown, id + 1))));
      table_[id] = e + 1;
      return;
    }
    // Too far above the count: keep pairs from now on, the table's entries first.
    dense_ = false;
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (table_[i] != 0) sorted_.push_back(static_cast<std::uint64_t>(i) << 32 | (table_[i] - 1));
    }
    table_.clear_and_free();
  }
  sorted_.push_back(static_cast<std::uint64_t>(id) << 32 | e);
}

void IdLookup::finish(std::size_t count) {
  if (count == 0) {
    *this = IdLookup();
    return;
  }
  if (dense_) {
    table_.truncate(static_cast<std::size_t>(max_id_) + 1);
    table_.shrink_to_fit();
    return;
  }
  if (static_cast<std::uint64_t>(max_id_) + 1 <= dense_limit(count)) {
    // Enough entities came after all: the pairs are in entity order for every id.
    dense_ = true;
    table_.resize_zeroed(static_cast<std::size_t>(max_id_) + 1);
    for (std::uint64_t pair : sorted_) {
      table_[pair >> 32] = static_cast<std::uint32_t>(pair) + 1;
    }
    sorted_.clear_and_free();
    return;
  }
  std::sort(sorted_.data(), sorted_.data() + sorted_.size());
  // Keep the last entity of every id: it is the one a reference resolves to.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted_.size(); ++i) {
    bool last_of_id = i + 1 == sorted_.size() || (sorted_[i + 1] >> 32) != (sorted_[i] >> 32);
    if (last_of_id) sorted_[kept++] = sorted_[i];
  }
  sorted_.truncate(kept);
  sorted_.shrink_to_fit();
}

std::optional<std::uint32_t> IdLookup::find_sparse(std::uint32_t id) const {
  const std::uint64_t* first = sorted_.begin();
  const std::uint64_t* last = sorted_.end();
  const std::uint64_t key = static_cast<std::uint64_t>(id) << 32;
  const std::uint64_t* it = std::lower_bound(first, last, key);
  if (it == last || (*it >> 32) != id) return std::nullopt;
  return static_cast<std::uint32_t>(*it);
}

}  // namespace ifcsplit
