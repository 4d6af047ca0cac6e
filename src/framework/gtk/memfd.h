// Sealed memory files: how raw bodies and raw answers cross between the web process and the
// program. The sender copies the bytes in once and seals the file, so the receiver can map or
// read it without the sender changing or shrinking it underneath. Plain POSIX, no GLib: the
// web-process extension compiles this file too. Failures answer -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw::gtk::memfd {

// A new memory file holding a copy of `data` (written once with write()), fully sealed.
int sealed_copy(const void* data, std::size_t size);
// A new sealed memory file holding the first `size` bytes of the file `source`.
int sealed_copy_of_file(int source, std::size_t size);

// True when `fd` is a memory file whose size and contents can no longer change.
bool is_sealed(int fd);
// Its size in bytes, or -1.
std::int64_t size_of(int fd);

// Reads exactly `size` bytes at `offset`; answers the count read (less only at the end).
std::int64_t read_at(int fd, void* into, std::size_t size, std::uint64_t offset);

// A writable memory file of `size` bytes mapped into this process, for a raw answer that a
// command fills in place. `map` is null on failure.
struct Region {
  int fd = -1;
  std::uint8_t* map = nullptr;
  std::size_t size = 0;
};
Region create_region(std::size_t size);
void unmap(std::uint8_t* map, std::size_t size);
// Seals a region's file at `size` bytes once no writable mapping of it is left; -1 with EBUSY
// while one is.
int seal_region(int fd, std::size_t size);

// Maps a sealed file read-only, faulting every page in at once; null on failure or size 0.
const std::uint8_t* map_sealed(int fd, std::size_t size);

}  // namespace fw::gtk::memfd
