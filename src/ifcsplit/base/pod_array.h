// A growable array of trivially copyable values. Large arrays grow by remapping their pages
// instead of copying them, so growing an index of hundreds of megabytes costs no copy and
// never holds the old and the new block at the same time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "sys/error.h"
#include "sys/memory.h"

namespace ifcsplit {

inline constexpr std::size_t kMappedBytes = 1u << 20;
inline constexpr std::size_t kPageBytes = 4096;

template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  PodArray(PodArray&& o) noexcept { swap(o); }
  PodArray& operator=(PodArray&& o) noexcept {
    PodArray tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~PodArray() { clear_and_free(); }

  void swap(PodArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::span<const T> span() const { return {data_, size_}; }
  std::size_t memory_bytes() const { return capacity_ * sizeof(T); }

  void push_back(T value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }
  // Sets the size; new elements are filled with `fill`.
  void resize(std::size_t n, T fill = T{}) {
    if (n > capacity_) reserve_exact(n);
    for (std::size_t i = size_; i < n; ++i) data_[i] = fill;
    size_ = n;
  }
  // Sets the size; new elements are zero bytes. Pages fresh from the system already are, so
  // they are left untouched until they are used.
  void resize_zeroed(std::size_t n) {
    if (n > size_) {
      // A mapped block may hold old bytes up to the end of its last page, past its capacity.
      const std::size_t old_bytes = bytes_for(capacity_);
      const std::size_t old_end =
          old_bytes >= kMappedBytes ? (old_bytes + sizeof(T) - 1) / sizeof(T) : size_;
      if (n > capacity_) reserve_exact(n);
      const bool fresh_zero = bytes_for(capacity_) >= kMappedBytes;
      const std::size_t dirty_end = fresh_zero ? std::min(n, std::max(size_, old_end)) : n;
      if (dirty_end > size_) {
        std::memset(static_cast<void*>(data_ + size_), 0, (dirty_end - size_) * sizeof(T));
      }
    }
    size_ = n;
  }
  // Sets the size; new elements hold whatever the memory held. For arrays the caller fills
  // at once, perhaps from several threads.
  void resize_for_overwrite(std::size_t n) {
    if (n > capacity_) reserve_exact(std::max(n, capacity_ + capacity_ / 2));
    size_ = n;
  }
  // Sets every element to zero bytes.
  void zero() {
    if (size_ != 0) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
  }
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }
  // Gives unused capacity back.
  void shrink_to_fit() {
    if (capacity_ > size_) reallocate(size_);
  }
  void clear_and_free() {
    if (bytes_for(capacity_) >= kMappedBytes) {
      sys::unmap_pages(data_, bytes_for(capacity_));
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  void reserve_exact(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }

 private:
  void grow(std::size_t need) {
    std::size_t next = capacity_ < 1024 ? 1024 : capacity_ + capacity_ / 2;
    reallocate(next < need ? need : next);
  }
  // Small arrays live on the heap; from kMappedBytes on, in pages of their own that grow and
  // shrink by remapping.
  static std::size_t bytes_for(std::size_t n) {
    std::size_t b = n * sizeof(T);
    return b < kMappedBytes ? b : (b + kPageBytes - 1) & ~(kPageBytes - 1);
  }
  void reallocate(std::size_t n) {
    if (n == 0) {
      clear_and_free();
      return;
    }
    const std::size_t old_bytes = bytes_for(capacity_);
    const std::size_t new_bytes = bytes_for(n);
    const bool was_mapped = old_bytes >= kMappedBytes;
    const bool mapped = new_bytes >= kMappedBytes;
    void* p = nullptr;
    if (was_mapped && mapped) {
      p = sys::remap_pages(data_, old_bytes, new_bytes);
    } else if (mapped) {
      p = sys::map_pages(new_bytes);
      if (p != nullptr && size_ != 0) std::memcpy(p, static_cast<void*>(data_), size_ * sizeof(T));
      if (p != nullptr) std::free(data_);
    } else if (was_mapped) {
      p = std::malloc(new_bytes);
      if (p != nullptr && size_ != 0)
        std::memcpy(p, static_cast<void*>(data_), std::min(size_, n) * sizeof(T));
      if (p != nullptr) sys::unmap_pages(data_, old_bytes);
    } else {
      p = std::realloc(static_cast<void*>(data_), new_bytes);
    }
    // An allocation that cannot be met ends the process, as every other one does.
    if (p == nullptr) sys::fail_fast("out of memory");
    data_ = static_cast<T*>(p);
    capacity_ = n;
    if (size_ > n) size_ = n;
    // Large arrays are filled front to back once; huge pages save most of their page faults.
    if (mapped) sys::advise_huge_pages(p, new_bytes);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ifcsplit
