// Advice to the system about large memory blocks.
#pragma once

#include <cstddef>

namespace sys {

// Asks for huge pages behind the whole 2 MiB pages inside [p, p + n): a large array then
// takes one page fault per 2 MiB instead of one per 4 KiB. Only advice; failures are ignored.
void advise_huge_pages(void* p, std::size_t n);

}  // namespace sys
