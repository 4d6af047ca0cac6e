/*
 * Buffers a piece's writes in memory and passes them to the file in large blocks. The buffer is
 * allocated on first use and freed on close.
 */
#include "ifcsplit/piece_writer.h"

#include <cstring>

namespace ifcsplit {

sys::Result<PieceWriter> PieceWriter::create(const sys::Path& path) {
  auto file = sys::File::create(path);
  if (!file) return tl::unexpected(file.error());
  return PieceWriter(std::move(*file));
}

PieceWriter::~PieceWriter() {
  if (file_.fd() >= 0) (void)flush();
}

sys::Status PieceWriter::flush() {
  if (used_ == 0) return {};
  std::size_t n = used_;
  used_ = 0;
  return file_.write_all(buffer_.get(), n);
}

sys::Status PieceWriter::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  // When the bytes don't fit in the room left, the buffer is emptied first. Bytes of a whole
  // buffer or more then go straight to the file.
  if (bytes.size() > WRITE_BUFFER_SIZE - used_) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= WRITE_BUFFER_SIZE) return file_.write_all(bytes.data(), bytes.size());
  }
  if (!buffer_) buffer_.reset(new char[WRITE_BUFFER_SIZE]);
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

sys::Status PieceWriter::close() {
  auto flushed = flush();
  buffer_.reset();
  auto closed = file_.close();
  if (!flushed) return flushed;
  return closed;
}

}  // namespace ifcsplit
