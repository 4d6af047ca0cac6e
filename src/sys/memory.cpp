#include "sys/memory.h"

#include <sys/mman.h>

namespace sys {

void* map_pages(std::size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* remap_pages(void* p, std::size_t old_n, std::size_t new_n) {
  void* q = ::mremap(p, old_n, new_n, MREMAP_MAYMOVE);
  return q == MAP_FAILED ? nullptr : q;
}

void unmap_pages(void* p, std::size_t n) {
  (void)::munmap(p, n);
}

void advise_huge_pages(void* p, std::size_t n) {
  // The whole block, not only its aligned 2 MiB middle: advice on part of a mapping splits
  // it, and a split mapping can no longer be remapped as one.
  (void)::madvise(p, n, MADV_HUGEPAGE);
}

}  // namespace sys
