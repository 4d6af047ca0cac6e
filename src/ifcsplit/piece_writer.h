// One work file of a piece behind a 4 MiB write buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "sys/fs.h"

namespace ifcsplit {

inline constexpr std::size_t WRITE_BUFFER_SIZE = 4194304;  // 4 MiB

class PieceWriter {
 public:
  // Creates the file, replacing an existing one.
  static sys::Result<PieceWriter> create(const sys::Path& path);
  PieceWriter(PieceWriter&&) noexcept = default;
  PieceWriter& operator=(PieceWriter&&) noexcept = default;
  // A writer dropped before close() still writes out what it buffered.
  ~PieceWriter();

  sys::Status write(std::string_view bytes);
  // Flushes and closes the file.
  sys::Status close();

 private:
  explicit PieceWriter(sys::File file) : file_(std::move(file)) {}
  sys::Status flush();

  sys::File file_;
  std::unique_ptr<char[]> buffer_;  // allocated on the first write
  std::size_t used_ = 0;
};

}  // namespace ifcsplit
