#include "sys/fs_nofollow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/dir_listing.h"
#include "sys/error.h"

namespace sys {

namespace {

Result<File> open_with(const Path& path, FsEnv& env, int flags, unsigned mode = 0666) {
  // O_NONBLOCK: opening a FIFO must never wait for its other end; it changes nothing for the
  // reads and writes of a regular file.
  auto fd = env.open_at(AT_FDCWD, path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (!fd) return tl::unexpected(fd.error());
  return File(*fd, env);
}

}  // namespace

Result<File> open_read_nofollow(const Path& path, FsEnv& env) {
  return open_with(path, env, O_RDONLY);
}

Result<File> create_nofollow(const Path& path, FsEnv& env) {
  return open_with(path, env, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<File> open_write_nofollow(const Path& path, FsEnv& env) {
  return open_with(path, env, O_WRONLY);
}

Result<File> create_new_nofollow(const Path& path, unsigned mode, FsEnv& env) {
  return open_with(path, env, O_WRONLY | O_CREAT | O_EXCL, mode & 07777);
}

Status make_dir(const Path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return os_error();
  return {};
}

Result<std::vector<DirEntry>> read_dir_if(const Path& path, bool (*wanted)(std::string_view)) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error();
  return list_open_dir(fd, wanted);
}

}  // namespace sys
