#include "framework/buffer.h"

#include <cstring>
#include <vector>

#include "sys/mutex.h"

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

struct BufferPool::State {
  struct Block {
    std::shared_ptr<std::uint8_t[]> memory;
    std::size_t size = 0;
    bool lent = false;
  };
  std::size_t max_blocks;
  std::size_t min_size;
  mutable sys::Mutex mutex;
  std::vector<Block> blocks ORDRA_GUARDED_BY(mutex);
};

BufferPool::BufferPool(std::size_t blocks, std::size_t min_size)
    : state_(std::make_shared<State>()) {
  state_->max_blocks = blocks;
  state_->min_size = min_size;
}

Buffer BufferPool::allocate(std::size_t size) {
  if (size < state_->min_size) return Buffer::allocate(size);
  std::shared_ptr<std::uint8_t[]> memory;
  {
    sys::MutexLock lock(state_->mutex);
    auto& blocks = state_->blocks;
    State::Block* chosen = nullptr;
    for (auto& b : blocks) {
      if (!b.lent && b.size >= size && (!chosen || b.size < chosen->size)) chosen = &b;
    }
    if (!chosen) {
      // A free block too small for this size is replaced; a full pool of lent blocks lends none.
      for (auto& b : blocks) {
        if (!b.lent) {
          chosen = &b;
          break;
        }
      }
      if (!chosen && blocks.size() < state_->max_blocks) chosen = &blocks.emplace_back();
      if (!chosen) return Buffer::allocate(size);
      chosen->memory.reset(new std::uint8_t[size]);
      chosen->size = size;
    }
    chosen->lent = true;
    memory = chosen->memory;
  }
  // Handed over without the lock, as a failed hand-over gives the block back at once and takes
  // the lock itself. The block goes back by its address: the vector may have moved its entries
  // meanwhile. The buffer holds the memory itself, so it stays valid when the pool goes first.
  std::uint8_t* data = memory.get();
  std::weak_ptr<State> owner = state_;
  return Buffer::adopt(data, size, [owner, data, memory = std::move(memory)] {
    auto state = owner.lock();
    if (!state) return;
    sys::MutexLock lock(state->mutex);
    for (auto& b : state->blocks) {
      if (b.memory.get() == data) b.lent = false;
    }
  });
}

std::size_t BufferPool::kept() const {
  sys::MutexLock lock(state_->mutex);
  return state_->blocks.size();
}

}  // namespace fw
