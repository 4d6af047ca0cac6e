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

}  // namespace fw
