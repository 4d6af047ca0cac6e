// A byte region with its owner: raw command bodies and raw answers travel in these, so a host
// can back them with shared memory and a command can read a file straight into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace fw {

class Buffer {
 public:
  Buffer() = default;
  // Heap memory of `size` bytes (not zeroed).
  static Buffer allocate(std::size_t size);
  static Buffer copy_of(std::span<const std::uint8_t> bytes);
  static Buffer copy_of(std::string_view bytes);
  // Memory owned elsewhere; `release` runs once when the last copy goes.
  static Buffer adopt(std::uint8_t* data, std::size_t size, std::function<void()> release);

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // Keeps only the first `size` bytes (never grows).
  void truncate(std::size_t size) {
    if (size < size_) size_ = size;
  }

 private:
  std::shared_ptr<void> owner_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Large answer memory kept between calls: new memory costs a page fault per 4 KiB page on
// first use, which for a 32 MiB answer takes longer than reading the file. A block is lent
// to one buffer at a time and comes back when the last copy of that buffer goes, from any
// thread. Small sizes, and sizes asked while every kept block is lent, get fresh heap memory.
class BufferPool {
 public:
  // Keeps up to `blocks` blocks; sizes below `min_size` are never kept.
  explicit BufferPool(std::size_t blocks = 2, std::size_t min_size = 1u << 20);
  // Not zeroed: the bytes of an earlier answer may still be there.
  Buffer allocate(std::size_t size);
  // Blocks kept right now, lent or not.
  std::size_t kept() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fw
