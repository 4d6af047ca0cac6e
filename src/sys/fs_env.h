// The file-system calls behind streamed writes, list files, the split and the document folder,
// as one replaceable interface: the base class makes the real calls, and a test can put a
// wrapper in front that fails any call it chooses (a full disk, a failed flush or rename, a
// short read). Each call is made once; loops over partial transfers stay with the callers.
// An environment is handed to the call that opens a root (a folder or a file by its path); every
// handle opened from there on makes its calls through the same one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/result.h"

namespace sys {

class FsEnv {
 public:
  virtual ~FsEnv() = default;

  // The real calls; the object holds no state and lives to the end of the process.
  static FsEnv& real();

  // The new descriptor; relative to the folder `dir` (or AT_FDCWD).
  virtual Result<int> open_at(int dir, const char* name, int flags, unsigned mode);
  // One read or write call; a count below `len` is a short transfer, 0 the end of a file.
  virtual Result<std::size_t> pread(int fd, void* buf, std::size_t len, std::uint64_t at);
  virtual Result<std::size_t> pwrite(int fd, const void* buf, std::size_t len, std::uint64_t at);
  // At the descriptor's own position.
  virtual Result<std::size_t> write(int fd, const void* buf, std::size_t len);
  virtual Status fdatasync(int fd);
  virtual Status truncate(int fd, std::uint64_t size);
  virtual Status rename_at(int from_dir, const char* from, int to_dir, const char* to);
  virtual Status unlink_at(int dir, const char* name, int flags);
  virtual Status mkdir_at(int dir, const char* name);
  virtual Status link_at(int from_dir, const char* from, int to_dir, const char* to, int flags);
  // Bytes an unprivileged writer may still use on the file system of `fd`.
  virtual Result<std::uint64_t> free_bytes(int fd);
};

// Forwards every call to another environment; tests override the calls they disturb.
class FsEnvWrapper : public FsEnv {
 public:
  explicit FsEnvWrapper(FsEnv& target) : target_(target) {}
  Result<int> open_at(int dir, const char* name, int flags, unsigned mode) override {
    return target_.open_at(dir, name, flags, mode);
  }
  Result<std::size_t> pread(int fd, void* buf, std::size_t len, std::uint64_t at) override {
    return target_.pread(fd, buf, len, at);
  }
  Result<std::size_t> pwrite(int fd, const void* buf, std::size_t len, std::uint64_t at) override {
    return target_.pwrite(fd, buf, len, at);
  }
  Result<std::size_t> write(int fd, const void* buf, std::size_t len) override {
    return target_.write(fd, buf, len);
  }
  Status fdatasync(int fd) override { return target_.fdatasync(fd); }
  Status truncate(int fd, std::uint64_t size) override { return target_.truncate(fd, size); }
  Status rename_at(int a, const char* from, int b, const char* to) override {
    return target_.rename_at(a, from, b, to);
  }
  Status unlink_at(int dir, const char* name, int flags) override {
    return target_.unlink_at(dir, name, flags);
  }
  Status mkdir_at(int dir, const char* name) override { return target_.mkdir_at(dir, name); }
  Status link_at(int a, const char* from, int b, const char* to, int flags) override {
    return target_.link_at(a, from, b, to, flags);
  }
  Result<std::uint64_t> free_bytes(int fd) override { return target_.free_bytes(fd); }

 protected:
  FsEnv& target() { return target_; }

 private:
  FsEnv& target_;
};

}  // namespace sys
