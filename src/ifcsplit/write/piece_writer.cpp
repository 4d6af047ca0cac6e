/*
 * WriteBuffers maps one block of count 1 MiB buffers once and hands them out by index. Each
 * PieceWriter appends into the buffer it was lent and writes it to its work file when the next
 * write does not fit, at close, or when the writer is dropped.
 */
#include "ifcsplit/write/piece_writer.h"

#include <cstring>

#include "sys/error.h"
#include "sys/memory.h"

namespace ifcsplit {

WriteBuffers::WriteBuffers(std::size_t count) : bytes_(count * WRITE_BUFFER_SIZE) {
  if (bytes_ == 0) return;
  block_ = static_cast<char*>(sys::map_pages(bytes_));
  // A failed mapping ends the process instead of returning an error.
  if (block_ == nullptr) sys::fail_fast("out of memory");
  sys::advise_huge_pages(block_, bytes_);
}

WriteBuffers::~WriteBuffers() {
  if (block_ != nullptr) sys::unmap_pages(block_, bytes_);
}

sys::Result<PieceWriter> PieceWriter::create(const sys::Dir& folder, const std::string& name,
                                             char* buffer) {
  auto file = folder.open_work(name, /*create=*/true, /*empty=*/true);
  if (!file) return tl::unexpected(file.error());
  return PieceWriter(std::move(*file), buffer);
}

PieceWriter::~PieceWriter() {
  if (file_.fd() >= 0) (void)flush();
}

sys::Status PieceWriter::flush() {
  if (used_ == 0) return {};
  std::size_t n = used_;
  // used_ is cleared before the write, so a failed write still empties the buffer.
  used_ = 0;
  return file_.write_all(buffer_, n);
}

sys::Status PieceWriter::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  // With 1000 bytes buffered, a 2 MiB write flushes those 1000 bytes and goes straight to the
  // file; a 100-byte write that does not fit flushes and is then buffered.
  if (bytes.size() > WRITE_BUFFER_SIZE - used_) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= WRITE_BUFFER_SIZE) return file_.write_all(bytes.data(), bytes.size());
  }
  std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

sys::Result<std::uint64_t> PieceWriter::close() {
  auto flushed = flush();
  auto size = file_.size();
  auto closed = file_.close();
  // All three steps run even when one fails; the answer is the first failure in the order flush,
  // size, close.
  if (!flushed) return tl::unexpected(flushed.error());
  if (!size) return size;
  if (!closed) return tl::unexpected(closed.error());
  return size;
}

void PieceWriter::discard() {
  used_ = 0;
  (void)file_.close();
}

}  // namespace ifcsplit
