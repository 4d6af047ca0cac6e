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

// A memory file of `size` bytes kept mapped writable in this process and reused for many
// answers. Its size is sealed and so are all writes except through this one mapping, so a
// reader can neither change nor shrink it, whatever descriptor it gets. `map` is null on
// failure.
Region create_answer_region(std::size_t size);
// A new read-only descriptor of the same file (its own open file, not a duplicate); -1 on
// failure.
int reopen_read_only(int fd);
// True when the size of the memory file `fd` is sealed and only its creator's own mapping can
// still write it: what a raw answer's reader checks.
bool is_answer_file(int fd);

// Maps a sealed file read-only, faulting every page in at once; null on failure or size 0.
const std::uint8_t* map_sealed(int fd, std::size_t size);

}  // namespace fw::gtk::memfd
