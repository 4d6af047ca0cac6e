#include "framework/buffer.h"

#include <cstring>

namespace fw {

Buffer Buffer::allocate(std::size_t size) {
  Buffer b;
  std::shared_ptr<std::uint8_t[]> mem(new std::uint8_t[size ? size : 1]);
  b.data_ = mem.get();
  b.size_ = size;
  b.owner_ = std::move(mem);
  return b;
}

Buffer Buffer::copy_of(std::span<const std::uint8_t> bytes) {
  Buffer b = allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(b.data_, bytes.data(), bytes.size());
  return b;
}

Buffer Buffer::copy_of(std::string_view bytes) {
  return copy_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Buffer Buffer::adopt(std::uint8_t* data, std::size_t size, std::function<void()> release) {
  Buffer b;
  b.data_ = data;
  b.size_ = size;
  b.owner_ = std::shared_ptr<void>(nullptr, [r = std::move(release)](void*) {
    if (r) r();
  });
  return b;
}

}  // namespace fw
