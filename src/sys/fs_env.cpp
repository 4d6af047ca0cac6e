/*
 * Makes each system call behind FsEnv directly and answers a failed call through os_error(). The
 * open, read and write calls repeat only while a signal interrupts them (EINTR), so the caller
 * sees either a real count or a real failure. The other calls are made once. Offsets and sizes
 * arrive as 64-bit unsigned values and are cast to off_t for the system.
 */
#include "sys/fs_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "sys/error.h"

namespace sys {

// Function-local static initialisation makes the first call create the single instance, even when
// threads reach it at the same moment.
FsEnv& FsEnv::real() {
  // Never destroyed: pool jobs may still write while the process ends.
  static FsEnv* env = new FsEnv();
  return *env;
}

Result<int> FsEnv::open_at(int dir, const char* name, int flags, unsigned mode) {
  int fd;
  // Only EINTR repeats the call; any other negative result falls through to os_error while errno
  // still holds its cause.
  do {
    fd = ::openat(dir, name, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  return fd;
}

Result<std::size_t> FsEnv::pread(int fd, void* buf, std::size_t len, std::uint64_t at) {
  ssize_t n;
  do {
    n = ::pread(fd, buf, len, static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> FsEnv::pwrite(int fd, const void* buf, std::size_t len, std::uint64_t at) {
  ssize_t n;
  do {
    n = ::pwrite(fd, buf, len, static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> FsEnv::write(int fd, const void* buf, std::size_t len) {
  ssize_t n;
  do {
    n = ::write(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

// fdatasync and the calls below are not retried on EINTR, so an interrupted call reaches the
// caller as its error.
Status FsEnv::fdatasync(int fd) {
  if (::fdatasync(fd) != 0) return os_error();
  return {};
}

Status FsEnv::truncate(int fd, std::uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return os_error();
  return {};
}

Status FsEnv::rename_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat(from_dir, from, to_dir, to) != 0) return os_error();
  return {};
}

Status FsEnv::unlink_at(int dir, const char* name, int flags) {
  if (::unlinkat(dir, name, flags) != 0) return os_error();
  return {};
}

Status FsEnv::mkdir_at(int dir, const char* name) {
  // The process umask reduces mode 0777; for example, a umask of 022 gives 0755.
  if (::mkdirat(dir, name, 0777) != 0) return os_error();
  return {};
}

Status FsEnv::link_at(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (::linkat(from_dir, from, to_dir, to, flags) != 0) return os_error();
  return {};
}

Result<std::uint64_t> FsEnv::free_bytes(int fd) {
  struct statvfs st;
  if (::fstatvfs(fd, &st) != 0) return os_error();
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; for example, 1000
  // blocks of 4096 bytes give 4096000. Both values are widened to 64 bits before they are
  // multiplied.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace sys
