/*
 * Implements the path-based file functions, the File handle and whole-file reads and writes. A
 * File's opens, reads, writes and flushes go through the FsEnv it carries, while metadata, folder
 * creation, removals and renames by path call the system directly. write_file_atomic opens the
 * target's folder as a Dir and writes into an unnamed file, then links it under a random work name
 * and renames it over the target. Where unnamed files are not supported it uses a named work file
 * created exclusively. random_bytes supplies the random parts of these names.
 */
#include "sys/fs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "sys/dir.h"
#include "sys/error.h"
#include "sys/fs_env.h"
#include "sys/fs_nofollow.h"
#include "sys/stat_metadata.h"

namespace sys {

Result<Metadata> symlink_metadata(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return os_error();
  return from_stat(st);
}

Result<Metadata> metadata(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return os_error();
  return from_stat(st);
}

std::uint64_t mtime_millis(const Metadata& m) {
  // Times before 1970 give 0. mtime_sec 12 with mtime_nsec 345678901 gives 12000 + 345 = 12345.
  if (m.mtime_sec < 0) return 0;
  return static_cast<std::uint64_t>(m.mtime_sec) * 1000 +
         static_cast<std::uint64_t>(m.mtime_nsec) / 1000000;
}

Result<Path> canonical(const Path& path) {
  // realpath allocates the result when given nullptr; the unique_ptr frees it.
  std::unique_ptr<char, decltype(&std::free)> p(::realpath(path.c_str(), nullptr), &std::free);
  if (!p) return os_error();
  return Path(p.get());
}

Result<Path> current_dir() {
  std::unique_ptr<char, decltype(&std::free)> p(::getcwd(nullptr, 0), &std::free);
  if (!p) return os_error();
  return Path(p.get());
}

Result<bool> create_dir_all(const Path& path) {
  // An empty path makes nothing and answers false.
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  int err = errno;
  // Only a missing parent leads to the recursion: the parent chain is made first, then this folder
  // is tried once more.
  if (err == ENOENT) {
    if (auto up = parent(path); up && !up->empty()) {
      if (auto made = create_dir_all(*up); !made) return tl::unexpected(made.error());
      if (::mkdir(path.c_str(), 0777) == 0) return true;
      err = errno;
    }
  }
  // Made meanwhile by someone else, or there from the start.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  // The reported error is that of the last mkdir, not of the stat.
  return os_error(err);
}

Status remove_file(const Path& path) {
  if (::unlink(path.c_str()) != 0) return os_error();
  return {};
}

Status remove_dir(const Path& path) {
  if (::rmdir(path.c_str()) != 0) return os_error();
  return {};
}

Status rename(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error();
  return {};
}

bool exists(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_existing_file(const Path& path) {
  auto meta = metadata(path);
  // A failed stat, such as a missing path or a dangling link, counts as no file.
  return meta && !meta->is_dir;
}

Result<std::vector<DirEntry>> read_dir(const Path& path) {
  return read_dir_if(path, nullptr);
}

File& File::operator=(File&& o) noexcept {
  // Self-assignment is skipped so the handle being taken is not closed.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    env_ = o.env_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open_read(const Path& path, FsEnv& env) {
  // Non-blocking, so that a FIFO or a device never holds the caller; a regular file reads
  // the same.
  auto fd = env.open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (!fd) return tl::unexpected(fd.error());
  return File(*fd, env);
}

Result<File> File::create(const Path& path, FsEnv& env) {
  auto fd = env.open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return tl::unexpected(fd.error());
  return File(*fd, env);
}

Result<File> File::open_write(const Path& path, FsEnv& env) {
  auto fd = env.open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_CLOEXEC, 0);
  if (!fd) return tl::unexpected(fd.error());
  return File(*fd, env);
}

Result<Metadata> File::stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return os_error();
  return from_stat(st);
}

Result<std::uint64_t> File::size() const {
  auto m = stat();
  if (!m) return tl::unexpected(m.error());
  return m->size;
}

Result<std::size_t> File::read_at(void* buf, std::size_t len, std::uint64_t at) const {
  auto* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    // A zero count is the end of the file and ends the loop, so the result can be below `len`.
    auto n = env_->pread(fd_, p + done, len - done, at + done);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

Status File::write_at(const void* buf, std::size_t len, std::uint64_t at) const {
  // An offset above LLONG_MAX cannot be expressed as a signed file offset.
  if (at > static_cast<std::uint64_t>(LLONG_MAX)) return os_error(EINVAL);
  const auto* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  // A do-while loop, so a zero-length write still makes one call and then succeeds.
  do {
    auto n = env_->pwrite(fd_, p + done, len - done, at + done);
    if (!n) return tl::unexpected(n.error());
    // A disk that takes nothing more is full; a short count just means "go on".
    if (*n == 0 && len > done) return os_error(ENOSPC);
    done += *n;
  } while (done < len);
  return {};
}

Status File::write_all(const void* buf, std::size_t len) const {
  const auto* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    auto n = env_->write(fd_, p + done, len - done);
    if (!n) return tl::unexpected(n.error());
    // A write that takes nothing is treated as a full disk.
    if (*n == 0) return os_error(ENOSPC);
    done += *n;
  }
  return {};
}

Status File::sync_data() const {
  return env_->fdatasync(fd_);
}

Status File::truncate(std::uint64_t size) const {
  return env_->truncate(fd_, size);
}

Status File::close() {
  // The handle is given up before closing, so the destructor never closes it again, even after a
  // failed close.
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return os_error();
  return {};
}

Result<std::string> read_file(const Path& path, FsEnv& env, std::uint64_t limit) {
  auto f = File::open_read(path, env);
  if (!f) return tl::unexpected(f.error());
  std::string out;
  char buf[65536];
  std::uint64_t at = 0;
  while (true) {
    auto n = f->read_at(buf, sizeof buf, at);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) break;
    // `at` never exceeds `limit`, so `limit - at` cannot wrap. With limit 100 and a 120-byte file,
    // the first read returns 120 > 100 and fails with EFBIG.
    if (*n > limit - at) return os_error(EFBIG);
    out.append(buf, *n);
    at += *n;
  }
  return out;
}

namespace {

Result<std::string> work_name(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char rnd[6];
  // Six random bytes become 12 lowercase hex digits after a dot; byte 0x1f gives "1f".
  if (auto r = random_bytes(rnd, sizeof rnd); !r) return tl::unexpected(r.error());
  std::string out = name + ".";
  for (unsigned char b : rnd) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The data goes into a file without a name, which a killed process leaves nowhere; it gets a
// work name only once it is complete and flushed, for the instant before the rename.
Status write_unnamed(const Dir& dir, File file, const std::string& name, std::string_view data) {
  // The data is flushed before the file gets any name, so no name ever points at incomplete
  // content.
  auto done = file.write_all(data.data(), data.size()).and_then([&] { return file.sync_data(); });
  if (!done) return done;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto tmp = work_name(name);
    if (!tmp) return tl::unexpected(tmp.error());
    auto linked = dir.link_as(file, *tmp);
    // Only a clash with an existing name picks a new work name, for up to 16 tries.
    if (!linked && linked.error().is_os(EEXIST)) continue;
    if (!linked) return linked;
    auto moved = dir.rename(*tmp, name);
    // If the rename fails, the work name is removed and the target keeps its old content.
    if (!moved) (void)dir.remove_file(*tmp);
    return moved;
  }
  return os_error(EEXIST);
}

// For file systems without unnamed files: a named work file, created with the usual mode
// (0666 less the umask), unlike mkstemp's owner-only files.
Status write_named(const Dir& dir, const std::string& name, std::string_view data) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto tmp = work_name(name);
    if (!tmp) return tl::unexpected(tmp.error());
    auto fd = dir.env().open_at(dir.fd(), tmp->c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // Only a name clash retries with a new name; other open failures end the call.
    if (!fd && fd.error().is_os(EEXIST)) continue;
    if (!fd) return tl::unexpected(fd.error());
    File f(*fd, dir.env());
    auto done = f.write_all(data.data(), data.size())
                    .and_then([&] { return f.sync_data(); })
                    .and_then([&] { return f.close(); })
                    .and_then([&] { return dir.rename(*tmp, name); });
    // Any failure in the chain removes the work file. If the close was not reached, the File's
    // destructor closes it.
    if (!done) (void)dir.remove_file(*tmp);
    return done;
  }
  return os_error(EEXIST);
}

}  // namespace

Status write_file_atomic(const Path& path, std::string_view data, FsEnv& env) {
  auto name = file_name(path);
  auto folder = parent(path);
  if (!name) return os_error(EINVAL);
  // A bare name such as "a.txt" has an empty parent and uses the current folder.
  auto dir = Dir::open(folder && !folder->empty() ? *folder : Path("."), env);
  if (!dir) return tl::unexpected(dir.error());
  auto file = dir->open_unnamed();
  if (!file) {
    // Only a file system that cannot make unnamed files takes the named way.
    const Error& e = file.error();
    // EOPNOTSUPP and EISDIR are the answers an O_TMPFILE open gives where unnamed files are not
    // supported.
    if (e.is_os(EOPNOTSUPP) || e.is_os(EISDIR)) {
      return write_named(*dir, *name, data);
    }
    return tl::unexpected(e);
  }
  // The File is moved in, so write_unnamed owns it and closes it when done.
  return write_unnamed(*dir, std::move(*file), *name, data);
}

Status random_bytes(void* buf, std::size_t len) {
  auto* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(p + done, len - done, 0);
    if (n < 0) {
      // An interrupted call is retried, and a short count continues with the rest.
      if (errno == EINTR) continue;
      return os_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace sys
