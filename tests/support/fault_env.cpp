/*
 * Wraps the real file-system environment and puts one check in front of each overridden call:
 * hit() counts the call and, when it is the chosen one, the call returns an os_error with the
 * chosen errno; otherwise it goes on to target(). Reads and writes pass their length through cut()
 * first. The counters and settings are atomics, so calls from several threads are counted, and a
 * test sets them before running the code under test.
 */
#include "fault_env.h"

#include "sys/error.h"

namespace ordra::testing {

FaultEnv::FaultEnv() : sys::FsEnvWrapper(sys::FsEnv::real()) {}

FaultEnv::~FaultEnv() = default;

bool FaultEnv::hit(Op op) {
  // The count rises before the comparison, so the failing call is counted too. A fail_nth_ of 0
  // never matches, because the first call already counts as 1.
  int n = ++counts_[op];
  return fail_op_ == op && fail_nth_ == n;
}

sys::Result<int> FaultEnv::open_at(int dir, const char* name, int flags, unsigned mode) {
  if (hit(Open)) return sys::os_error(fail_err_);
  return target().open_at(dir, name, flags, mode);
}

sys::Result<std::size_t> FaultEnv::pread(int fd, void* buf, std::size_t len, std::uint64_t at) {
  if (hit(Read)) return sys::os_error(fail_err_);
  // With short transfers on, cut() halves the length: 10 becomes 5 and 1 stays 1. The caller gets
  // fewer bytes than it asked for.
  return target().pread(fd, buf, cut(len), at);
}

sys::Result<std::size_t> FaultEnv::pwrite(int fd, const void* buf, std::size_t len,
                                          std::uint64_t at) {
  if (hit(Write)) return sys::os_error(fail_err_);
  return target().pwrite(fd, buf, cut(len), at);
}

sys::Result<std::size_t> FaultEnv::write(int fd, const void* buf, std::size_t len) {
  // write() and pwrite() share the Write counter, so the n-th write of either kind is the one that
  // fails.
  if (hit(Write)) return sys::os_error(fail_err_);
  return target().write(fd, buf, cut(len));
}

sys::Status FaultEnv::fdatasync(int fd) {
  if (hit(Sync)) return sys::os_error(fail_err_);
  return target().fdatasync(fd);
}

sys::Status FaultEnv::truncate(int fd, std::uint64_t size) {
  if (hit(Truncate)) return sys::os_error(fail_err_);
  return target().truncate(fd, size);
}

sys::Status FaultEnv::rename_at(int a, const char* from, int b, const char* to) {
  if (hit(Rename)) return sys::os_error(fail_err_);
  return target().rename_at(a, from, b, to);
}

sys::Status FaultEnv::unlink_at(int dir, const char* name, int flags) {
  if (hit(Unlink)) return sys::os_error(fail_err_);
  return target().unlink_at(dir, name, flags);
}

sys::Status FaultEnv::mkdir_at(int dir, const char* name) {
  if (hit(Mkdir)) return sys::os_error(fail_err_);
  return target().mkdir_at(dir, name);
}

sys::Status FaultEnv::link_at(int a, const char* from, int b, const char* to, int flags) {
  if (hit(Link)) return sys::os_error(fail_err_);
  return target().link_at(a, from, b, to, flags);
}

sys::Result<std::uint64_t> FaultEnv::free_bytes(int fd) {
  if (hit(FreeBytes)) return sys::os_error(fail_err_);
  // The injected failure is checked before the configured free space, so fail(FreeBytes, ...)
  // still applies after free_space().
  if (limit_free_) return free_bytes_.load();
  return target().free_bytes(fd);
}

}  // namespace ordra::testing
