// Sequential reading of the input behind one large buffer. The file is read front to back
// with increasing offsets and never read twice by one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sys/fs.h"
#include "sys/result.h"

namespace ifcsplit {

inline constexpr std::size_t READ_BUFFER_SIZE = 8388608;  // 8 MiB

class InputReader {
 public:
  static sys::Result<InputReader> open(const sys::Path& path,
                                       std::size_t buffer_size = READ_BUFFER_SIZE,
                                       sys::FsEnv& env = sys::FsEnv::real());

  // The open input, for readers at other offsets.
  const sys::File& file() const { return file_; }
  // The buffered bytes not consumed yet; valid until the next fill or read.
  std::string_view available() const { return {buffer_.get() + begin_, end_ - begin_}; }
  // Absolute file offset of the first available byte.
  std::uint64_t position() const { return file_pos_ - (end_ - begin_); }
  void consume(std::size_t n) { begin_ += n; }

  // Keeps the unconsumed bytes and reads more behind them; answers how many bytes were
  // added, 0 at the end of the file (or when the buffer is full).
  sys::Result<std::size_t> fill();
  // Passes over `n` bytes; those not buffered yet are never read. Past the end of the file,
  // the next read finds nothing.
  sys::Status skip(std::uint64_t n);
  // Exactly `n` bytes, valid until the next call; "failed to fill whole buffer" when the file
  // ends first.
  sys::Result<std::string_view> read_exact(std::size_t n);

 private:
  InputReader(sys::File file, std::size_t capacity);

  sys::File file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t file_pos_ = 0;  // offset of the byte after buffer_[end_ - 1]
  std::string oversized_;       // the one instance longer than the buffer, while it is copied
};

}  // namespace ifcsplit
