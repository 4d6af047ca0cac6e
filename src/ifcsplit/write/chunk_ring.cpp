/*
 * Hands input chunks from reader threads to consumer threads through a fixed set of reusable
 * buffers, with all waiting on one mutex and condition variable. A reader claims chunk n's memory,
 * fills it and publishes it. Each consumer takes the chunks in order and releases them, and the
 * last release frees the slot for chunk n + slots.
 */
#include "ifcsplit/write/chunk_ring.h"

namespace ifcsplit {

ChunkRing::ChunkRing(std::size_t slots, std::size_t slot_bytes, std::size_t consumers)
    : slots_(slots), slot_bytes_(slot_bytes), consumers_(consumers) {
  // Left uninitialised: every byte is read from the input before a consumer looks at it.
  for (std::size_t i = 0; i < slots; ++i) {
    slots_[i].memory.reset(new char[slot_bytes]);
    slots_[i].next = i;
  }
}

char* ChunkRing::claim(std::size_t n, std::size_t bytes) {
  Slot* slot = nullptr;
  {
    sys::MutexLock lock(mutex_);
    slot = &slots_[n % slots_.size()];
    while (!stopped_ && slot->next != n) changed_.wait(mutex_);
    if (stopped_) return nullptr;
    slot->oversized.reset();
    if (bytes <= slot_bytes_) return slot->memory.get();
  }
  // Until chunk n is published, only its reader touches the slot.
  slot->oversized.reset(new char[bytes]);
  return slot->oversized.get();
}

void ChunkRing::publish(std::size_t n, const Chunk& chunk) {
  {
    sys::MutexLock lock(mutex_);
    Slot& slot = slots_[n % slots_.size()];
    slot.chunk = chunk;
    slot.ready = n;
    slot.holders = consumers_;
  }
  changed_.notify_all();
}

void ChunkRing::finish(std::size_t count) {
  {
    sys::MutexLock lock(mutex_);
    count_ = count;
  }
  changed_.notify_all();
}

const Chunk* ChunkRing::take(std::size_t n) {
  sys::MutexLock lock(mutex_);
  Slot& slot = slots_[n % slots_.size()];
  while (!stopped_ && slot.ready != n && count_ > n) changed_.wait(mutex_);
  if (stopped_ || slot.ready != n) return nullptr;
  return &slot.chunk;
}

void ChunkRing::release(std::size_t n) {
  bool free = false;
  {
    sys::MutexLock lock(mutex_);
    Slot& slot = slots_[n % slots_.size()];
    free = --slot.holders == 0;
    // The last holder hands the slot on to the chunk that is `slots` ahead.
    if (free) slot.next = n + slots_.size();
  }
  if (free) changed_.notify_all();
}

void ChunkRing::fail(sys::Error error) {
  {
    sys::MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

sys::Status ChunkRing::outcome() {
  sys::MutexLock lock(mutex_);
  if (stopped_) return tl::unexpected(error_);
  return {};
}

}  // namespace ifcsplit
