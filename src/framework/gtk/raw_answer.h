// The memory of one call's raw answer. The reply channel's allocator hands out buffers backed
// by memory files, so a command reads a file straight into memory that the web process can
// then read; sealing turns the filled buffer into the file that travels with the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/buffer.h"

namespace fw::gtk {

class RawAnswer {
 public:
  RawAnswer() = default;
  ~RawAnswer();
  RawAnswer(const RawAnswer&) = delete;
  RawAnswer& operator=(const RawAnswer&) = delete;

  // A buffer of `size` bytes backed by a memory file (heap memory when none can be made).
  // Any thread.
  Buffer allocate(std::size_t size);

  // A sealed memory file (the caller owns the descriptor) holding `bytes`: the buffer's own
  // file when it came from allocate() and nobody else still maps it, otherwise a sealed copy.
  // -1 with errno on failure. Any thread.
  int seal(Buffer bytes);

 private:
  struct File {
    int fd = -1;
    const std::uint8_t* start = nullptr;
    std::size_t capacity = 0;
  };
  std::mutex mutex_;         // guards files_
  std::vector<File> files_;  // every file handed out; closed with this object
};

}  // namespace fw::gtk
