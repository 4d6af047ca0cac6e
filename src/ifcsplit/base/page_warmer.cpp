#include "ifcsplit/base/page_warmer.h"

#include <atomic>
#include <system_error>

namespace ifcsplit {

namespace {

constexpr std::size_t kPage = 4096;

// Reads and writes back one byte per page: the page is faulted in and keeps its bytes.
void touch(const MemoryBlock& block, std::size_t begin, std::size_t end) {
  auto* bytes = static_cast<char*>(block.data);
  for (std::size_t at = begin; at < end; at += kPage) {
    std::atomic_ref<char> byte(bytes[at]);
    byte.store(byte.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
}

}  // namespace

PageWarmer::PageWarmer(std::span<const MemoryBlock> blocks, unsigned threads) {
  if (threads == 0) return;
  // Each thread takes the same share of every block.
  for (unsigned t = 0; t < threads; ++t) {
    std::vector<MemoryBlock> parts(blocks.begin(), blocks.end());
    try {
      threads_.emplace_back([parts = std::move(parts), t, threads] {
        for (const MemoryBlock& b : parts) {
          const std::size_t pages = (b.bytes + kPage - 1) / kPage;
          const std::size_t first = pages * t / threads, last = pages * (t + 1) / threads;
          touch(b, first * kPage, std::min(last * kPage, b.bytes));
        }
      });
    } catch (const std::system_error&) {
      break;  // the rest is faulted in by its first use
    }
  }
}

void PageWarmer::wait() {
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace ifcsplit
