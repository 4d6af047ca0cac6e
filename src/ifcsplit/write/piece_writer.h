// One work file of a piece behind a write buffer that the caller lends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/dir.h"
#include "sys/fs.h"

namespace ifcsplit {

inline constexpr std::size_t WRITE_BUFFER_SIZE = 1048576;  // 1 MiB

// The write buffers of one batch in one block, kept from batch to batch: fresh memory costs a
// page fault per page, so the block is faulted in once per split, not once per batch.
class WriteBuffers {
 public:
  explicit WriteBuffers(std::size_t count);
  WriteBuffers(const WriteBuffers&) = delete;
  WriteBuffers& operator=(const WriteBuffers&) = delete;
  ~WriteBuffers();
  char* get(std::size_t i) const { return block_ + i * WRITE_BUFFER_SIZE; }

 private:
  char* block_ = nullptr;
  std::size_t bytes_ = 0;
};

class PieceWriter {
 public:
  // Creates the work file `name` in `folder`, emptying an existing one; a link or a file with
  // more than one hard link there is refused. `buffer` holds WRITE_BUFFER_SIZE bytes and
  // outlives the writer.
  static sys::Result<PieceWriter> create(const sys::Dir& folder, const std::string& name,
                                         char* buffer);
  PieceWriter(PieceWriter&&) noexcept = default;
  PieceWriter& operator=(PieceWriter&&) noexcept = default;
  // A writer dropped before close() still writes out what it buffered.
  ~PieceWriter();

  sys::Status write(std::string_view bytes);
  // Writes what is buffered, so that bytes can be added to the file behind the buffer.
  sys::Status flush();
  const sys::File& file() const { return file_; }
  // Flushes and closes the file; answers its size.
  sys::Result<std::uint64_t> close();
  // Drops what is buffered and closes the file (a failed split).
  void discard();

 private:
  PieceWriter(sys::File file, char* buffer) : file_(std::move(file)), buffer_(buffer) {}

  sys::File file_;
  char* buffer_ = nullptr;
  std::size_t used_ = 0;
};

}  // namespace ifcsplit
