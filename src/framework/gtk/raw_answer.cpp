#include "framework/gtk/raw_answer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "framework/gtk/memfd.h"

namespace fw::gtk {

RawAnswer::~RawAnswer() {
  for (const auto& f : files_) close(f.fd);
}

Buffer RawAnswer::allocate(std::size_t size) {
  memfd::Region region = memfd::create_region(size);
  if (region.fd < 0 || (size > 0 && !region.map)) return Buffer::allocate(size);
  {
    std::lock_guard lock(mutex_);
    files_.push_back(File{region.fd, region.map, size});
  }
  std::uint8_t* map = region.map;
  return Buffer::adopt(map, size, [map, size] { memfd::unmap(map, size); });
}

int RawAnswer::seal(Buffer bytes) {
  const std::uint8_t* start = bytes.data();
  const std::size_t size = bytes.size();
  int own = -1;
  {
    std::lock_guard lock(mutex_);
    for (const auto& f : files_) {
      if (start && f.start == start && size <= f.capacity) own = f.fd;
    }
  }
  if (own < 0 || size == 0) return memfd::sealed_copy(start, size);

  // Drop our mapping first: the write seal is refused while a writable mapping exists.
  bytes = Buffer();
  if (memfd::seal_region(own, size) == 0) {
    int fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) return fd;
  }
  // Someone still holds the buffer: send a sealed copy of what the file holds.
  return memfd::sealed_copy_of_file(own, size);
}

}  // namespace fw::gtk
