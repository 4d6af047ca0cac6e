// The memory of raw answers for one web view. The reply channel's allocator hands out buffers
// backed by memory files, so a command reads a file straight into memory that the web process
// can then read. Large files are kept and reused: faulting in fresh pages costs far more than
// the read itself. A kept file goes back to the pool only when the buffer is gone and the web
// process has said that it has copied the answer out; one that the web process never hands
// back is dropped with the web process, and the pool never holds more than `files` of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/buffer.h"

namespace fw::gtk {

// What travels with a raw reply.
struct SharedAnswer {
  int fd = -1;              // read-only descriptor, owned by the caller
  std::size_t length = 0;   // the answer's bytes, from the start of the file
  std::uint64_t token = 0;  // handed back once the bytes are copied; 0: nothing to hand back
};

class AnswerPool {
 public:
  // Keeps up to `files` files of `min_size` to `max_size` bytes.
  explicit AnswerPool(std::size_t files = 2, std::size_t min_size = 1u << 20,
                      std::size_t max_size = 32u << 20);
  ~AnswerPool();
  AnswerPool(const AnswerPool&) = delete;
  AnswerPool& operator=(const AnswerPool&) = delete;

  // A buffer of `size` bytes backed by a memory file (heap memory when none can be made). Not
  // zeroed: a kept file still holds an earlier answer. Any thread.
  Buffer allocate(std::size_t size);

  // The answer `bytes` as a file that the web process can read: the buffer's own file when it
  // came from allocate() and nobody else still holds it, otherwise a sealed copy. fd is -1
  // (errno set) on failure. Any thread.
  SharedAnswer share(Buffer bytes);

  // The web process has copied the answer out: its file may serve again. Unknown, repeated or
  // forged tokens change nothing. Any thread.
  void release(std::uint64_t token);

  // The web process went: files it was still to hand back are dropped (the memory goes once
  // nothing maps them), so the pool can keep new ones.
  void drop_shared();

  // Files kept right now, lent or not.
  std::size_t kept() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fw::gtk
