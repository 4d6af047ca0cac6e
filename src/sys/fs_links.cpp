/*
 * Thin wrappers over symlink, fchmod and fcntl that answer system failures through os_error().
 */
#include "sys/fs_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/error.h"

namespace sys {

Status make_symlink(const std::string& target, const Path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return os_error();
  return {};
}

Status set_mode(const File& file, unsigned mode) {
  if (::fchmod(file.fd(), static_cast<mode_t>(mode)) != 0) return os_error();
  return {};
}

Result<int> duplicate(const File& file) {
  // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 0 and sets close-on-exec on it.
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_error();
  return fd;
}

}  // namespace sys
