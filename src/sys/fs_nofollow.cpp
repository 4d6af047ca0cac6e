#include "sys/fs_nofollow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "sys/error.h"
#include "sys/stat_metadata.h"

namespace sys {

namespace {

Result<File> open_with(const Path& path, int flags) {
  // O_NONBLOCK: opening a FIFO must never wait for its other end; it changes nothing for the
  // reads and writes of a regular file.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return os_error();
  return File(fd);
}

}  // namespace

Result<File> open_read_nofollow(const Path& path) {
  return open_with(path, O_RDONLY);
}

Result<File> create_nofollow(const Path& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<File> open_write_nofollow(const Path& path) {
  return open_with(path, O_WRONLY);
}

Status make_dir(const Path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return os_error();
  return {};
}

Result<std::vector<DirEntry>> read_dir_if(const Path& path, bool (*wanted)(std::string_view)) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error();
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return os_error(e);
  }
  auto close_dir = [](DIR* p) { ::closedir(p); };
  std::unique_ptr<DIR, decltype(close_dir)> guard(d, close_dir);
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    // A failure in the middle ends the listing like its end: the entries read so far stand.
    if (!e) break;
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (wanted && !wanted(name)) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(DirEntry{std::string(name), from_stat(st)});
  }
  return out;
}

}  // namespace sys
