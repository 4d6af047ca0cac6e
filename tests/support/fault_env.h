// A file-system environment that fails the calls a test chooses: the n-th call of one kind
// with a given errno, every read or write cut short, or a file system with little free space.
// It counts every call, so a test can first run a job cleanly and then fail each of its steps
// in turn.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "sys/fs_env.h"

namespace ordra::testing {

class FaultEnv : public sys::FsEnvWrapper {
 public:
  enum Op { Open, Read, Write, Sync, Truncate, Rename, Unlink, Mkdir, Link, FreeBytes, kOps };

  // In front of the real environment; handed to what opens the files under test.
  FaultEnv();
  ~FaultEnv() override;

  // Fails call number `nth` (from 1) of `op` with `err`; 0 fails none.
  void fail(Op op, int nth, int err) {
    fail_op_ = op;
    fail_err_ = err;
    fail_nth_ = nth;
  }
  // Every read and write moves at most half (at least one byte) of what it was asked for.
  void short_transfers(bool on) { short_ = on; }
  // The free space reported for every file system.
  void free_space(std::uint64_t bytes) {
    free_bytes_ = bytes;
    limit_free_ = true;
  }
  int calls(Op op) const { return counts_[op].load(); }
  void reset() {
    for (auto& c : counts_) c = 0;
    fail_nth_ = 0;
    short_ = false;
    limit_free_ = false;
  }

  sys::Result<int> open_at(int dir, const char* name, int flags, unsigned mode) override;
  sys::Result<std::size_t> pread(int fd, void* buf, std::size_t len, std::uint64_t at) override;
  sys::Result<std::size_t> pwrite(int fd, const void* buf, std::size_t len,
                                  std::uint64_t at) override;
  sys::Result<std::size_t> write(int fd, const void* buf, std::size_t len) override;
  sys::Status fdatasync(int fd) override;
  sys::Status truncate(int fd, std::uint64_t size) override;
  sys::Status rename_at(int a, const char* from, int b, const char* to) override;
  sys::Status unlink_at(int dir, const char* name, int flags) override;
  sys::Status mkdir_at(int dir, const char* name) override;
  sys::Status link_at(int a, const char* from, int b, const char* to, int flags) override;
  sys::Result<std::uint64_t> free_bytes(int fd) override;

 private:
  // Counts the call; true when this one is to fail.
  bool hit(Op op);
  std::size_t cut(std::size_t len) const { return short_ && len > 1 ? len / 2 : len; }

  std::array<std::atomic<int>, kOps> counts_{};
  std::atomic<int> fail_op_{kOps};
  std::atomic<int> fail_nth_{0};
  std::atomic<int> fail_err_{0};
  std::atomic<bool> short_{false};
  std::atomic<bool> limit_free_{false};
  std::atomic<std::uint64_t> free_bytes_{0};
};

}  // namespace ordra::testing
