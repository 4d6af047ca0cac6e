// Narrow per-entity columns of the index. Every byte per instance is memory the system must
// clear and map while a model of millions of instances is read, so the common case is stored
// small and the rare one beside it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ifcsplit/base/pod_array.h"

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
  // Room for `n` more entries whose low halves the caller fills, from several threads if it
  // likes; set_high() must then follow for them in order.
  std::uint32_t* extend(std::size_t n) {
    const std::size_t at = low_.size();
    low_.resize_for_overwrite(at + n);
    return low_.data() + at;
  }
  // The high halves of `n` increasing offsets that start at entity `first`.
  void set_high(const std::uint64_t* offsets, std::size_t n, std::size_t first) {
    if (n == 0 || (offsets[0] >> 32 == high_ && offsets[n - 1] >> 32 == high_)) return;
    for (std::size_t i = 0; i < n; ++i) {
      const auto high = static_cast<std::uint32_t>(offsets[i] >> 32);
      if (high != high_) {
        runs_.push_back({static_cast<std::uint32_t>(first + i), high});
        high_ = high;
      }
    }
  }
  void reserve(std::size_t n) { low_.reserve_exact(n); }
  std::uint32_t* low_data() { return low_.data(); }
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
  // Room for `n` more entries that the caller fills with short_length(); the long ones are
  // then added in entity order with add_long().
  std::uint16_t* extend(std::size_t n) {
    const std::size_t at = short_.size();
    short_.resize_for_overwrite(at + n);
    return short_.data() + at;
  }
  static std::uint16_t short_length(std::uint32_t length) {
    return length >= kLong ? kLong : static_cast<std::uint16_t>(length);
  }
  static bool is_long(std::uint32_t length) { return length >= kLong; }
  void add_long(std::uint32_t entity, std::uint32_t length) { long_.push_back({entity, length}); }
  void reserve(std::size_t n) { short_.reserve_exact(n); }
  std::uint16_t* short_data() { return short_.data(); }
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
