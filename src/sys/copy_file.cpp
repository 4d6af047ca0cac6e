#include "sys/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>

#include "sys/dir.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/fs_env.h"
#include "sys/mutex.h"

namespace sys {

namespace {

constexpr std::string_view kWorkMark = ".copy-";
constexpr std::size_t kWorkHexDigits = 12;
constexpr mode_t kMostCopyMode = 0755;

// The names of the work files this process is writing: a sweep leaves them alone. Never
// destroyed, since pool jobs may still copy while the process ends.
struct LiveWork {
  Mutex mutex;
  std::set<std::string> names ORDRA_GUARDED_BY(mutex);
};

LiveWork& live_work() {
  static LiveWork* live = new LiveWork();
  return *live;
}

// Calls `each(at, len)` for every part of the first `size` bytes of `fd` that holds data, in
// order. A file system that cannot tell holes gives the rest as one part.
template <class Each>
Status for_each_data_part(int fd, std::uint64_t size, Each&& each) {
  std::uint64_t at = 0;
  while (at < size) {
    off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) return {};  // only a hole remains
    if (data < 0 && (errno == EINVAL || errno == EOPNOTSUPP)) return each(at, size - at);
    if (data < 0) return os_error();
    if (static_cast<std::uint64_t>(data) >= size) return {};
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 && errno == ENXIO) return {};  // shrunk on the way
    if (hole < 0) return os_error();
    const std::uint64_t end = std::min(static_cast<std::uint64_t>(hole), size);
    if (end <= static_cast<std::uint64_t>(data)) return os_error(EIO);
    if (auto s = each(static_cast<std::uint64_t>(data), end - data); !s) return s;
    at = end;
  }
  return {};
}

// Copies `len` bytes at `at` of `in` to the same place in `out`: copy_file_range while the
// file systems support it, then plain reads and writes. Answers the count copied, short only
// when the source ended early.
Result<std::uint64_t> copy_part(const File& in, const File& out, std::uint64_t at,
                                std::uint64_t len, bool& ranged) {
  std::uint64_t done = 0;
  while (ranged && done < len) {
    off_t from = static_cast<off_t>(at + done);
    off_t to = from;
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(len - done, 1 << 30));
    ssize_t n = ::copy_file_range(in.fd(), &from, out.fd(), &to, step, 0);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return done;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      ranged = false;
      break;
    }
    return os_error();
  }
  constexpr std::size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> buf;
  while (done < len) {
    if (!buf) buf = std::make_unique<char[]>(kBlock);
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(len - done, kBlock));
    auto n = in.read_at(buf.get(), step, at + done);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) return done;
    if (auto w = out.write_at(buf.get(), *n, at + done); !w) return tl::unexpected(w.error());
    done += *n;
  }
  return done;
}

// Copies the first `size` bytes of `in` to the empty `out`, holes as holes.
Status copy_contents(const File& in, const File& out, std::uint64_t size) {
  bool ranged = true;
  bool ended = false;
  std::uint64_t end = size;
  auto copied = for_each_data_part(in.fd(), size, [&](std::uint64_t at, std::uint64_t len) {
    if (ended) return Status();
    auto n = copy_part(in, out, at, len, ranged);
    if (!n) return Status(tl::unexpected(n.error()));
    // A source that shrank on the way ends the copy where it ended.
    if (*n < len) {
      ended = true;
      end = at + *n;
    }
    return Status();
  });
  if (!copied) return copied;
  // The length, with a hole at the end that no data part reached.
  return out.truncate(end);
}

Result<std::uint64_t> data_bytes(const File& in, std::uint64_t size) {
  std::uint64_t sum = 0;
  auto walked = for_each_data_part(in.fd(), size, [&](std::uint64_t, std::uint64_t len) {
    sum += len;
    return Status();
  });
  if (!walked) return tl::unexpected(walked.error());
  return sum;
}

// Creates the work file for `name` in `folder` and marks it as being written; `live_name`
// holds its name until the copy ends.
Result<File> create_work_file(const Dir& folder, const std::string& name, mode_t mode,
                              std::string& live_name) {
  static constexpr char kHex[] = "0123456789abcdef";
  LiveWork& live = live_work();
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char rnd[kWorkHexDigits / 2];
    if (auto r = random_bytes(rnd, sizeof rnd); !r) return tl::unexpected(r.error());
    std::string work = "." + name + std::string(kWorkMark);
    for (unsigned char b : rnd) {
      work += kHex[b >> 4];
      work += kHex[b & 15];
    }
    // Made and marked under one lock, so that a sweep never takes a new work file for stale.
    MutexLock lock(live.mutex);
    auto fd = folder.env().open_at(folder.fd(), work.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd) {
      live.names.insert(work);
      live_name = std::move(work);
      return File(*fd, folder.env());
    }
    if (!fd.error().is_os(EEXIST)) return tl::unexpected(fd.error());
  }
  return os_error(EEXIST);
}

// Forgets the work file's name when the copy ends, whichever way.
struct LiveNameGuard {
  std::string name;
  ~LiveNameGuard() {
    if (name.empty()) return;
    LiveWork& live = live_work();
    MutexLock lock(live.mutex);
    live.names.erase(name);
  }
};

}  // namespace

bool is_copy_work_file_name(std::string_view name) {
  const std::size_t tail = kWorkMark.size() + kWorkHexDigits;
  // "." + at least one byte of the target's name + the tail.
  if (name.size() < 2 + tail || name.front() != '.') return false;
  const std::string_view end = name.substr(name.size() - tail);
  if (end.substr(0, kWorkMark.size()) != kWorkMark) return false;
  return std::all_of(end.begin() + static_cast<std::ptrdiff_t>(kWorkMark.size()), end.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_stale_copy_work_files(const Path& folder, FsEnv& env) {
  auto dir = Dir::open(folder, env);
  if (!dir) return;
  auto entries = dir->list(is_copy_work_file_name);
  if (!entries) return;
  LiveWork& live = live_work();
  for (const DirEntry& e : *entries) {
    if (!e.meta.is_file || e.meta.is_symlink || e.meta.is_dir) continue;
    MutexLock lock(live.mutex);
    if (live.names.count(e.name) != 0) continue;
    (void)dir->remove_file(e.name);
  }
}

Result<CopyOutcome> copy_file_replacing(const Path& from, const Path& to, FsEnv& env) {
  // The source is judged by its open handle, so a swap after the listing changes nothing.
  auto fd = env.open_at(AT_FDCWD, from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!fd && fd.error().is_os(ELOOP)) return CopyOutcome::NotPlain;
  if (!fd) return tl::unexpected(fd.error());
  File in(*fd, env);
  struct stat src {};
  if (::fstat(in.fd(), &src) != 0) return os_error();
  if (!S_ISREG(src.st_mode)) return CopyOutcome::NotPlain;
  struct stat dst {};
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    return CopyOutcome::SameFile;
  }
  int flags = ::fcntl(in.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(in.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error();

  auto name = file_name(to);
  auto folder_path = parent(to);
  if (!name || !folder_path) return os_error(EINVAL);
  auto folder_fd = env.open_at(AT_FDCWD, folder_path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (!folder_fd) return tl::unexpected(folder_fd.error());
  Dir folder(*folder_fd, env);

  // Room for the data first, so that a copy that cannot fit writes nothing at all.
  const auto size = static_cast<std::uint64_t>(src.st_size);
  auto needed = data_bytes(in, size);
  if (!needed) return tl::unexpected(needed.error());
  auto free = folder.free_bytes();
  if (!free) return tl::unexpected(free.error());
  if (*needed > *free) return os_error(ENOSPC);

  // A plain copy's mode: the source's bits less the umask (applied as the work file is made),
  // never set-id and never writable by group or others, as the copy may be a program we run.
  const mode_t mode = src.st_mode & kMostCopyMode;
  LiveNameGuard live;
  auto out = create_work_file(folder, *name, mode, live.name);
  if (!out) return tl::unexpected(out.error());
  const std::string& work = live.name;
  auto done =
      copy_contents(in, *out, size)
          .and_then([&] { return out->sync_data(); })
          .and_then([&] { return out->close(); })
          .and_then([&] { return env.rename_at(folder.fd(), work.c_str(), AT_FDCWD, to.c_str()); });
  if (!done) {
    (void)folder.remove_file(work);
    return tl::unexpected(done.error());
  }
  return CopyOutcome::Copied;
}

}  // namespace sys
