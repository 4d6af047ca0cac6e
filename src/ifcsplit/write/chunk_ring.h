// A bounded ring of input chunks between readers and several consumers: chunk n goes into
// slot n % slots once every consumer is done with chunk n - slots; readers may finish their
// chunks in any order, and each consumer takes the chunks in order. A failure anywhere stops
// both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sys/mutex.h"
#include "sys/result.h"

namespace ifcsplit {

// Whole instances [first, end) of the index, their bytes from file offset `offset` on.
struct Chunk {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint64_t offset = 0;
  const char* data = nullptr;
};

class ChunkRing {
 public:
  // `slots` buffers of `slot_bytes` each, for `consumers` consumers.
  ChunkRing(std::size_t slots, std::size_t slot_bytes, std::size_t consumers);
  ChunkRing(const ChunkRing&) = delete;
  ChunkRing& operator=(const ChunkRing&) = delete;

  std::size_t slot_bytes() const { return slot_bytes_; }

  // Reader: the memory for chunk `n`, at least `bytes` long (an instance longer than a slot
  // gets memory of its own), once its slot is free; null once stopped.
  char* claim(std::size_t n, std::size_t bytes) ORDRA_EXCLUDES(mutex_);
  // Reader: chunk `n` (in the memory claim(n) answered) is ready.
  void publish(std::size_t n, const Chunk& chunk) ORDRA_EXCLUDES(mutex_);
  // There are `count` chunks in all.
  void finish(std::size_t count) ORDRA_EXCLUDES(mutex_);

  // Consumer: chunk `n` once it is ready; null after the last chunk or once stopped.
  const Chunk* take(std::size_t n) ORDRA_EXCLUDES(mutex_);
  // Consumer: done with chunk `n`.
  void release(std::size_t n) ORDRA_EXCLUDES(mutex_);

  // Stops both sides; the first failure given is the one kept.
  void fail(sys::Error error) ORDRA_EXCLUDES(mutex_);
  // The first failure, or success.
  sys::Status outcome() ORDRA_EXCLUDES(mutex_);

 private:
  // Guarded by mutex_ through slots_, save what the ring's order hands over: a claimed slot's
  // oversized memory is its reader's alone until it publishes, and a published chunk stays as
  // it is until its last consumer releases it.
  struct Slot {
    std::unique_ptr<char[]> memory;
    std::unique_ptr<char[]> oversized;  // an instance longer than a slot, while it is in use
    Chunk chunk;
    std::size_t next = 0;          // the chunk that may be read into it next
    std::size_t ready = SIZE_MAX;  // the chunk published in it
    std::size_t holders = 0;       // consumers still to release that chunk
  };

  sys::Mutex mutex_;
  sys::CondVar changed_;  // a slot freed or published, the count known, or stopped
  std::vector<Slot> slots_ ORDRA_GUARDED_BY(mutex_);
  const std::size_t slot_bytes_;
  const std::size_t consumers_;
  std::size_t count_ ORDRA_GUARDED_BY(mutex_) = SIZE_MAX;  // chunks in all, once known
  bool stopped_ ORDRA_GUARDED_BY(mutex_) = false;
  sys::Error error_ ORDRA_GUARDED_BY(mutex_) = sys::Error("");
};

}  // namespace ifcsplit
