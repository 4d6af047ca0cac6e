#include "ifcsplit/scan/input_reader.h"

#include <cstring>

#include "sys/error.h"

namespace ifcsplit {

InputReader::InputReader(sys::File file, std::size_t capacity)
    // Left uninitialised: every byte is written by a read before it is looked at.
    : file_(std::move(file)), buffer_(new char[capacity]), capacity_(capacity) {}

sys::Result<InputReader> InputReader::open(const sys::Path& path, std::size_t buffer_size,
                                           sys::FsEnv& env) {
  auto file = sys::File::open_read(path, env);
  if (!file) return tl::unexpected(file.error());
  return InputReader(std::move(*file), buffer_size);
}

sys::Result<std::size_t> InputReader::fill() {
  if (begin_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) return 0;
  auto n = file_.read_at(buffer_.get() + end_, capacity_ - end_, file_pos_);
  if (!n) return tl::unexpected(n.error());
  end_ += *n;
  file_pos_ += *n;
  return *n;
}

sys::Status InputReader::skip(std::uint64_t n) {
  const std::size_t have = end_ - begin_;
  if (n <= have) {
    begin_ += static_cast<std::size_t>(n);
    return {};
  }
  // Bytes beyond the buffer are passed over without being read; the offsets still only grow.
  begin_ = end_ = 0;
  file_pos_ += n - have;
  return {};
}

sys::Result<std::string_view> InputReader::read_exact(std::size_t n) {
  if (!oversized_.empty()) std::string().swap(oversized_);
  while (end_ - begin_ < n && n <= capacity_) {
    auto got = fill();
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) return sys::fail(sys::kShortRead);
  }
  if (end_ - begin_ >= n) {
    std::string_view out(buffer_.get() + begin_, n);
    begin_ += n;
    return out;
  }
  // Longer than the whole buffer: this one instance is gathered in memory of its own.
  oversized_.assign(buffer_.get() + begin_, end_ - begin_);
  begin_ = end_ = 0;
  std::size_t have = oversized_.size();
  oversized_.resize(n);
  auto got = file_.read_at(oversized_.data() + have, n - have, file_pos_);
  if (!got) return tl::unexpected(got.error());
  file_pos_ += *got;
  if (have + *got < n) return sys::fail(sys::kShortRead);
  return std::string_view(oversized_);
}

}  // namespace ifcsplit
