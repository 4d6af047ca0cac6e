/*
 * Hands chunks from a reader to a fixed number of consumers through a ring where chunk n lives in
 * slot n % slots, with all state under one mutex and one condition variable. The reader calls
 * claim, fills the memory, then publish, and calls finish with the final count. Each consumer
 * calls take, then release. fail() ends every wait with null.
 */
#include "ifcsplit/chunk_ring.h"

namespace ifcsplit {

ChunkRing::ChunkRing(std::size_t slots, std::size_t slot_bytes, std::size_t consumers)
    : slots_(slots), slot_bytes_(slot_bytes), consumers_(consumers) {
  // Left uninitialised: every byte is read from the input before a consumer looks at it.
  for (Slot& s : slots_) s.memory.reset(new char[slot_bytes]);
}

char* ChunkRing::claim(std::size_t n, std::size_t bytes) {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[n % slots_.size()];
  // With 4 slots, claiming chunk 6 waits until every consumer has released chunk 2.
  changed_.wait(lock, [&] { return stopped_ || slot.holders == 0; });
  if (stopped_) return nullptr;
  slot.oversized.reset();
  if (bytes <= slot_bytes_) return slot.memory.get();
  lock.unlock();
  // Only the reader touches a slot that no consumer holds.
  slot.oversized.reset(new char[bytes]);
  return slot.oversized.get();
}

void ChunkRing::publish(std::size_t n, const Chunk& chunk) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[n % slots_.size()];
    slot.chunk = chunk;
    slot.holders = consumers_;
    // take(n) counts every chunk below published_ as ready, which holds only when chunks are
    // published in order.
    published_ = n + 1;
  }
  changed_.notify_all();
}

void ChunkRing::finish(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    count_ = count;
  }
  changed_.notify_all();
}

const Chunk* ChunkRing::take(std::size_t n) {
  std::unique_lock lock(mutex_);
  // After finish(count) with count ≤ n there is no chunk n, and take returns null.
  changed_.wait(lock, [&] { return stopped_ || published_ > n || count_ <= n; });
  if (stopped_ || published_ <= n) return nullptr;
  return &slots_[n % slots_.size()].chunk;
}

void ChunkRing::release(std::size_t n) {
  bool free = false;
  {
    std::lock_guard lock(mutex_);
    free = --slots_[n % slots_.size()].holders == 0;
  }
  if (free) changed_.notify_all();
}

void ChunkRing::fail(std::string error) {
  {
    std::lock_guard lock(mutex_);
    // The first error is kept.
    if (stopped_) return;
    stopped_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

bool ChunkRing::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

sys::Status ChunkRing::outcome() {
  std::lock_guard lock(mutex_);
  if (stopped_) return tl::unexpected(error_);
  return {};
}

}  // namespace ifcsplit
