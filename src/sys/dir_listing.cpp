/*
 * Turns an open folder descriptor into a list of named entries, each with the metadata of the
 * entry itself and links not followed. The name filter runs before any stat.
 */
#include "sys/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "sys/error.h"
#include "sys/stat_metadata.h"

namespace sys {

Result<std::vector<DirEntry>> list_open_dir(int fd, bool (*wanted)(std::string_view name)) {
  // When fdopendir fails the descriptor is still ours to close. On success the stream owns it, and
  // closedir closes both.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return os_error(e);
  }
  auto close_dir = [](DIR* p) { ::closedir(p); };
  std::unique_ptr<DIR, decltype(close_dir)> guard(d, close_dir);
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (wanted && !wanted(name)) continue;
    struct stat st;
    // The stat is relative to the same descriptor. An entry that fails, such as one removed since
    // readdir, is dropped.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(DirEntry{std::string(name), from_stat(st)});
  }
  return out;
}

}  // namespace sys
