#include "sys/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "sys/error.h"
#include "sys/fs.h"

namespace sys {

namespace {

// Copies the whole of `in` to `out`; copy_file_range first, plain reads and writes where the
// file systems do not support it.
Status copy_contents(const File& in, const File& out) {
  bool ranged = true;
  for (;;) {
    ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      ranged = false;
      break;
    }
    return os_error();
  }
  if (ranged) return {};
  constexpr std::size_t kBlock = 1 << 20;
  auto buf = std::make_unique<char[]>(kBlock);
  for (;;) {
    ssize_t n = ::read(in.fd(), buf.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error();
    if (n == 0) return {};
    if (auto w = out.write_all(buf.get(), static_cast<std::size_t>(n)); !w) return w;
  }
}

Result<std::pair<File, Path>> create_work_file(const Path& to, mode_t mode) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto name = file_name(to);
  auto folder = parent(to);
  if (!name || !folder) return os_error(EINVAL);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char rnd[6];
    if (auto r = random_bytes(rnd, sizeof rnd); !r) return tl::unexpected(r.error());
    std::string work = "." + *name + ".copy-";
    for (unsigned char b : rnd) {
      work += kHex[b >> 4];
      work += kHex[b & 15];
    }
    Path path = *folder / work;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{File(fd), path};
    if (errno != EEXIST) return os_error();
  }
  return os_error(EEXIST);
}

}  // namespace

Result<CopyOutcome> copy_file_replacing(const Path& from, const Path& to) {
  // The source is judged by its open handle, so a swap after the listing changes nothing.
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) return CopyOutcome::NotPlain;
  if (fd < 0) return os_error();
  File in(fd);
  struct stat src {};
  if (::fstat(in.fd(), &src) != 0) return os_error();
  if (!S_ISREG(src.st_mode)) return CopyOutcome::NotPlain;
  struct stat dst {};
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    return CopyOutcome::SameFile;
  }
  int flags = ::fcntl(in.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(in.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error();

  const mode_t mode = src.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  auto work = create_work_file(to, mode);
  if (!work) return tl::unexpected(work.error());
  auto& [out, work_path] = *work;
  auto done = copy_contents(in, out)
                  .and_then([&]() -> Status {
                    // The umask applied at creation; the copy keeps the source's bits.
                    if (::fchmod(out.fd(), mode) != 0) return os_error();
                    return {};
                  })
                  .and_then([&] { return out.sync_data(); })
                  .and_then([&] { return out.close(); })
                  .and_then([&] { return sys::rename(work_path, to); });
  if (!done) {
    ::unlink(work_path.c_str());
    return tl::unexpected(done.error());
  }
  return CopyOutcome::Copied;
}

}  // namespace sys
