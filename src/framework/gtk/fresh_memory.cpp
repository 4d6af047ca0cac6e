#include "framework/gtk/fresh_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace fw::gtk {

namespace {

// Below this the faults cost little and a call more is not worth it.
constexpr std::size_t kWorthIt = 2u << 20;

}  // namespace

void prepare_fresh_memory(void* data, std::size_t size) {
  if (!data || size < kWorthIt) return;
  // Only pages wholly inside the buffer: its neighbours belong to someone else. Large pages
  // would fault faster still, but their mark would stay on the engine's memory after the
  // buffer is gone.
  auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t from = (start + page - 1) & ~(page - 1);
  std::uintptr_t to = (start + size) & ~(page - 1);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace fw::gtk
