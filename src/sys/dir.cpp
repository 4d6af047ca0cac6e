/*
 * Implements Dir, an owned folder handle. Entries are opened, made, removed and renamed relative
 * to that handle, through the FsEnv the handle was opened with; fstatat, readlink, the listing's
 * reopen, duplication and close call the system directly. Files opened from a Dir carry the same
 * FsEnv. An unnamed file gets its name by linking its /proc/self/fd path, the same path
 * open_file_path gives for any File.
 */
#include "sys/dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/dir_listing.h"
#include "sys/error.h"
#include "sys/fs_env.h"
#include "sys/stat_metadata.h"

namespace sys {

namespace {

// Every entry open adds these flags: no link followed at the name, no blocking on a FIFO or
// device, and no terminal taken over as the controlling one.
constexpr int kEntryFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

Result<File> open_file(const Dir& dir, const std::string& name, int flags) {
  auto fd = dir.env().open_at(dir.fd(), name.c_str(), flags | kEntryFlags, 0666);
  if (!fd) return tl::unexpected(fd.error());
  return File(*fd, dir.env());
}

}  // namespace

// Self-assignment is skipped, because closing first would close the very handle being taken.
Dir& Dir::operator=(Dir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    env_ = o.env_;
    o.fd_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Dir> Dir::open(const Path& path, FsEnv& env) {
  auto fd = env.open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fd) return tl::unexpected(fd.error());
  return Dir(*fd, env);
}

Result<Dir> Dir::duplicate() const {
  // The copy is a separate descriptor with close-on-exec set and owned by the new Dir. Both refer
  // to the same open folder.
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_error();
  return Dir(fd, *env_);
}

Result<Dir> Dir::open_dir(const std::string& name, bool follow) const {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  auto fd = env_->open_at(fd_, name.c_str(), flags, 0);
  if (!fd) return tl::unexpected(fd.error());
  return Dir(*fd, *env_);
}

Result<Path> Dir::real_path() const {
  // The kernel keeps a link per descriptor whose target is the folder's current path.
  std::string link = "/proc/self/fd/" + std::to_string(fd_);
  std::string out(256, '\0');
  // The buffer starts at 256 bytes and doubles whenever readlink fills it completely, because a
  // full buffer may hold a cut-off path. A 300-byte path fills 256 bytes, then fits in 512.
  while (true) {
    ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
    if (n < 0) return os_error();
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      break;
    }
    out.resize(out.size() * 2);
  }
  // A removed folder reads back with this mark and no longer has a place.
  if (out.empty() || out.front() != '/' || out.ends_with(" (deleted)")) return os_error(ENOENT);
  return Path(std::move(out));
}

Result<File> Dir::open_read(const std::string& name) const {
  return open_file(*this, name, O_RDONLY);
}

Result<File> Dir::open_work(const std::string& name, bool create, bool empty) const {
  // Never O_TRUNC: a hard link must be seen before its bytes are touched.
  auto file = open_file(*this, name, O_WRONLY | (create ? O_CREAT : 0));
  if (!file) return file;
  // The check runs on the opened handle, so it describes exactly the file that will be written.
  auto meta = file->stat();
  if (!meta) return tl::unexpected(meta.error());
  if (meta->is_dir) return os_error(EISDIR);
  // Anything but a plain file with a single link is reported as ELOOP, the same error an
  // O_NOFOLLOW open gives at a link.
  if (!meta->is_file || meta->links != 1) return os_error(ELOOP);
  // Cutting happens only after the checks pass, and only when there is something to cut.
  if (empty && meta->size > 0) {
    if (auto cut = file->truncate(0); !cut) return tl::unexpected(cut.error());
  }
  return file;
}

Result<File> Dir::open_unnamed() const {
  // O_TMPFILE requires a write mode. The file's mode is 0666 less the umask.
  auto fd = env_->open_at(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (!fd) return tl::unexpected(fd.error());
  return File(*fd, *env_);
}

Status Dir::link_as(const File& file, const std::string& name) const {
  // Linking the /proc path with AT_SYMLINK_FOLLOW links the open file itself, not a link to it.
  std::string from = "/proc/self/fd/" + std::to_string(file.fd());
  return env_->link_at(AT_FDCWD, from.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW);
}

Result<Metadata> Dir::entry(const std::string& name) const {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error();
  return from_stat(st);
}

Status Dir::make_dir(const std::string& name) const {
  return env_->mkdir_at(fd_, name.c_str());
}

Status Dir::remove_file(const std::string& name) const {
  return env_->unlink_at(fd_, name.c_str(), 0);
}

Status Dir::remove_dir(const std::string& name) const {
  return env_->unlink_at(fd_, name.c_str(), AT_REMOVEDIR);
}

Status Dir::rename(const std::string& from, const std::string& to) const {
  return env_->rename_at(fd_, from.c_str(), fd_, to.c_str());
}

Result<std::vector<DirEntry>> Dir::list(bool (*wanted)(std::string_view)) const {
  // A listing of its own: the stream takes over a copy of the handle, not this one.
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error();
  // list_open_dir takes over `fd` and closes it, also on failure.
  return list_open_dir(fd, wanted);
}

Result<std::uint64_t> Dir::free_bytes() const {
  return env_->free_bytes(fd_);
}

Path open_file_path(const File& file) {
  // The path reaches the file only while it stays open in this process.
  return Path("/proc/self/fd/" + std::to_string(file.fd()));
}

}  // namespace sys
