#include "framework/gtk/memfd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fw::gtk::memfd {

namespace {

// What a receiver relies on: the size cannot change and nobody can write any more.
constexpr int kRequired = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

int new_file(std::size_t size) {
  int fd = memfd_create("ordra-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int fail_closing(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int sealed_copy(const void* data, std::size_t size) {
  // Written, not mapped: one copy, and no writable mapping left to block the seals.
  int fd = memfd_create("ordra-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (!write_all(fd, static_cast<const std::uint8_t*>(data), size)) return fail_closing(fd);
  if (fcntl(fd, F_ADD_SEALS, kRequired | F_SEAL_SEAL) != 0) return fail_closing(fd);
  return fd;
}

int sealed_copy_of_file(int source, std::size_t size) {
  int fd = memfd_create("ordra-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::uint8_t buf[64 * 1024];
  std::uint64_t at = 0;
  while (at < size) {
    std::size_t want = size - at < sizeof buf ? size - at : sizeof buf;
    std::int64_t got = read_at(source, buf, want, at);
    if (got <= 0 || !write_all(fd, buf, static_cast<std::size_t>(got))) {
      if (got == 0) errno = EIO;
      return fail_closing(fd);
    }
    at += static_cast<std::uint64_t>(got);
  }
  if (fcntl(fd, F_ADD_SEALS, kRequired | F_SEAL_SEAL) != 0) return fail_closing(fd);
  return fd;
}

bool is_sealed(int fd) {
  int seals = fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & kRequired) == kRequired;
}

std::int64_t size_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

std::int64_t read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<std::uint8_t*>(into);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

Region create_region(std::size_t size) {
  Region r;
  r.fd = new_file(size);
  if (r.fd < 0) return r;
  r.size = size;
  if (size == 0) return r;
  // Faulted in at once: the command fills all of it, and one populate beats a fault per page.
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r.fd, 0);
  if (map == MAP_FAILED) {
    fail_closing(r.fd);
    r.fd = -1;
    return r;
  }
  r.map = static_cast<std::uint8_t*>(map);
  return r;
}

void unmap(std::uint8_t* map, std::size_t size) {
  if (map && size > 0) munmap(map, size);
}

int seal_region(int fd, std::size_t size) {
  // The write seal first: it fails with EBUSY while a writable mapping exists, before the
  // size has been touched.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) != 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
  return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
}

Region create_answer_region(std::size_t size) {
  Region r = create_region(size);
  if (r.fd < 0 || !r.map) return r;
  // The future-write seal leaves the mapping made above writable and refuses every later write,
  // writable mapping and hole punch, through any descriptor or a reopen of the file.
  if (fcntl(r.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) !=
      0) {
    unmap(r.map, r.size);
    fail_closing(r.fd);
    return Region{};
  }
  return r;
}

int reopen_read_only(int fd) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open(path, O_RDONLY | O_CLOEXEC);
}

bool is_answer_file(int fd) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
    return false;
  }
  return (seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) != 0;
}

const std::uint8_t* map_sealed(int fd, std::size_t size) {
  if (size == 0) return nullptr;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  return map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map);
}

}  // namespace fw::gtk::memfd
