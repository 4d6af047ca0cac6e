// Large memory blocks straight from the system, for arrays that grow to hundreds of
// megabytes: growing moves pages instead of copying bytes.
#pragma once

#include <cstddef>

namespace sys {

// Zeroed anonymous memory of `n` bytes (n > 0), or nullptr.
void* map_pages(std::size_t n);
// The block of `old_n` bytes at `p` resized to `new_n` bytes, possibly at a new address; the
// first min(old_n, new_n) bytes are kept. nullptr when it cannot be done (the old block stays).
void* remap_pages(void* p, std::size_t old_n, std::size_t new_n);
void unmap_pages(void* p, std::size_t n);

// Asks for huge pages behind a block from map_pages: a large array then takes one page fault
// per 2 MiB instead of one per 4 KiB. Only advice; failures are ignored.
void advise_huge_pages(void* p, std::size_t n);

}  // namespace sys
