// Narrow per-entity columns of the index. Every byte per instance is memory the system must
// clear and map while a model of millions of instances is read, so the common case is stored
// small and the rare one beside it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ifcsplit/pod_array.h"

namespace ifcsplit {

// File offsets in file order: the low 32 bits per entity, the high bits once per run of
// entities that share them (no run at all below 4 GiB).
class OffsetColumn {
 public:
  std::size_t size() const { return low_.size(); }
  void push_back(std::uint64_t offset) {
    const auto high = static_cast<std::uint32_t>(offset >> 32);
    if (high != high_) [[unlikely]] {
      runs_.push_back({static_cast<std::uint32_t>(low_.size()), high});
      high_ = high;
    }
    low_.push_back(static_cast<std::uint32_t>(offset));
  }
  std::uint64_t operator[](std::size_t e) const {
    std::uint64_t high = 0;
    if (!runs_.empty()) [[unlikely]] {
      auto it = std::upper_bound(runs_.begin(), runs_.end(), e,
                                 [](std::size_t x, const Run& r) { return x < r.first; });
      if (it != runs_.begin()) high = std::prev(it)->high;
    }
    return high << 32 | low_[e];
  }
  void shrink_to_fit() {
    low_.shrink_to_fit();
    runs_.shrink_to_fit();
  }
  std::size_t memory_bytes() const { return low_.memory_bytes() + runs_.capacity() * sizeof(Run); }

 private:
  struct Run {
    std::uint32_t first;  // entity
    std::uint32_t high;
  };
  PodArray<std::uint32_t> low_;
  std::vector<Run> runs_;
  std::uint32_t high_ = 0;
};

// Instance lengths: 16 bits per entity; a length from 65,535 up is kept beside, by entity.
class LengthColumn {
 public:
  std::size_t size() const { return short_.size(); }
  void push_back(std::uint32_t length) {
    if (length >= kLong) [[unlikely]] {
      long_.push_back({static_cast<std::uint32_t>(short_.size()), length});
      short_.push_back(kLong);
      return;
    }
    short_.push_back(static_cast<std::uint16_t>(length));
  }
  std::uint32_t operator[](std::size_t e) const {
    const std::uint16_t s = short_[e];
    if (s != kLong) [[likely]]
      return s;
    auto it = std::lower_bound(long_.begin(), long_.end(), e,
                               [](const Long& l, std::size_t x) { return l.entity < x; });
    return it->length;
  }
  void shrink_to_fit() {
    short_.shrink_to_fit();
    long_.shrink_to_fit();
  }
  std::size_t memory_bytes() const {
    return short_.memory_bytes() + long_.capacity() * sizeof(Long);
  }

 private:
  static constexpr std::uint16_t kLong = 0xFFFF;
  struct Long {
    std::uint32_t entity;
    std::uint32_t length;
  };
  PodArray<std::uint16_t> short_;
  std::vector<Long> long_;
};

}  // namespace ifcsplit
