// An open folder, and the file operations made relative to it. A name given to these calls is
// one entry of the folder: the folder itself was checked once, through its handle, and every
// later step uses the same handle, so renaming or swapping a folder on the way cannot steer a
// call elsewhere. No call follows a link at the entry's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/fs.h"
#include "sys/fs_env.h"
#include "sys/path.h"
#include "sys/result.h"

namespace sys {

class Dir {
 public:
  Dir() = default;
  Dir(int fd, FsEnv& env) : fd_(fd), env_(&env) {}
  Dir(Dir&& o) noexcept : fd_(o.fd_), env_(o.env_) { o.fd_ = -1; }
  Dir& operator=(Dir&& o) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  // The folder at `path`, links followed; it and every handle opened from it use `env`.
  static Result<Dir> open(const Path& path, FsEnv& env = FsEnv::real());
  int fd() const { return fd_; }
  FsEnv& env() const { return *env_; }
  bool is_open() const { return fd_ >= 0; }
  Result<Dir> duplicate() const;

  // The entry `name` as a folder; a link there is followed only when `follow` is set.
  Result<Dir> open_dir(const std::string& name, bool follow) const;
  // Where this folder really is now, read back from the handle.
  Result<Path> real_path() const;

  // Opens the entry for reading, never waiting on a FIFO or a device.
  Result<File> open_read(const std::string& name) const;
  // Opens a work file for writing, made when missing; `empty` empties it. A work file with
  // more than one hard link, or one that is no plain file, is refused like a link (its bytes
  // may belong to a file elsewhere).
  Result<File> open_work(const std::string& name, bool create, bool empty) const;
  // A new file without a name in this folder; `link_as` gives it one.
  Result<File> open_unnamed() const;
  // Gives the unnamed `file` the name `name`; an existing entry of that name stays and fails it.
  Status link_as(const File& file, const std::string& name) const;

  Result<Metadata> entry(const std::string& name) const;  // the entry itself
  Status make_dir(const std::string& name) const;
  Status remove_file(const std::string& name) const;
  Status remove_dir(const std::string& name) const;
  // Renames an entry of this folder, replacing `to`.
  Status rename(const std::string& from, const std::string& to) const;
  // Lists the folder without "." and ".."; see read_dir_if.
  Result<std::vector<DirEntry>> list(bool (*wanted)(std::string_view name) = nullptr) const;
  Result<std::uint64_t> free_bytes() const;

 private:
  int fd_ = -1;
  FsEnv* env_ = &FsEnv::real();
};

// A file's path that reopens the open file itself, whatever its name is now.
Path open_file_path(const File& file);

}  // namespace sys
