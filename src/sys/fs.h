// Files and folders. Every failure is the system's text "{message} (os error {number})".
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sys/fs_env.h"
#include "sys/path.h"
#include "sys/result.h"

namespace sys {

struct Metadata {
  bool is_dir = false;
  bool is_file = false;
  bool is_symlink = false;
  std::uint64_t links = 1;  // hard links to the file
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;   // seconds since 1970, may be negative
  std::int64_t mtime_nsec = 0;  // 0..999999999
};

// Metadata of the path itself (lstat) or of what it leads to (stat).
Result<Metadata> symlink_metadata(const Path& path);
Result<Metadata> metadata(const Path& path);

// Last-write time in whole milliseconds since 1970; 0 for earlier times.
std::uint64_t mtime_millis(const Metadata& m);

Result<Path> canonical(const Path& path);
Result<Path> current_dir();
// Makes the folder and its missing parents; answers whether the folder itself was made (false:
// it was already there, or is a link to a folder). A failure is the error of the mkdir call
// that failed, so a path below a file answers "Not a directory (os error 20)" and a file in its
// place "File exists (os error 17)".
Result<bool> create_dir_all(const Path& path);
Status remove_file(const Path& path);
Status remove_dir(const Path& path);
Status rename(const Path& from, const Path& to);
bool exists(const Path& path);  // links followed
// Links followed; anything there but a folder counts.
bool is_existing_file(const Path& path);

struct DirEntry {
  std::string name;  // raw bytes of the name
  Metadata meta;     // of the entry itself, links not followed
};
// Lists a folder without "." and ".."; entries that vanish or cannot be read are skipped.
Result<std::vector<DirEntry>> read_dir(const Path& path);

// An open file, closed when it goes out of scope. Its reads, writes and flushes go through the
// environment it was opened with.
class File {
 public:
  File() = default;
  File(int fd, FsEnv& env) : fd_(fd), env_(&env) {}
  File(File&& o) noexcept : fd_(o.fd_), env_(o.env_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Never waits on a FIFO or a device.
  static Result<File> open_read(const Path& path, FsEnv& env = FsEnv::real());
  // Creates the file or empties an existing one.
  static Result<File> create(const Path& path, FsEnv& env = FsEnv::real());
  // Opens an existing file for writing; fails when it is missing.
  static Result<File> open_write(const Path& path, FsEnv& env = FsEnv::real());

  int fd() const { return fd_; }
  FsEnv& env() const { return *env_; }
  Result<std::uint64_t> size() const;
  Result<Metadata> stat() const;
  // Reads until `len` bytes or the end of the file; answers the count read.
  Result<std::size_t> read_at(void* buf, std::size_t len, std::uint64_t at) const;
  // Writes all of `len` bytes at `at`.
  Status write_at(const void* buf, std::size_t len, std::uint64_t at) const;
  Status write_all(const void* buf, std::size_t len) const;
  Status sync_data() const;
  Status truncate(std::uint64_t size) const;
  Status close();

 private:
  int fd_ = -1;
  FsEnv* env_ = &FsEnv::real();
};

// Whole-file helpers for small files. A file of more than `limit` bytes fails with EFBIG
// after reading at most one buffer past the limit.
Result<std::string> read_file(const Path& path, FsEnv& env = FsEnv::real(),
                              std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
// Writes `data` to a temporary file beside `path`, flushes it and renames it over `path`.
Status write_file_atomic(const Path& path, std::string_view data, FsEnv& env = FsEnv::real());

Status random_bytes(void* buf, std::size_t len);

}  // namespace sys
