// Faults in fresh memory on helper threads while the caller goes on: the system clears every
// new page on its first touch, which on a large block costs as much as the work it is for.
#pragma once

#include <cstddef>
#include <span>
#include <thread>
#include <vector>

namespace ifcsplit {

struct MemoryBlock {
  void* data;
  std::size_t bytes;
};

class PageWarmer {
 public:
  // Touches every page of `blocks` (which keep their bytes) on up to `threads` threads. With
  // no thread to be had, the pages are faulted in later by their first use.
  PageWarmer(std::span<const MemoryBlock> blocks, unsigned threads);
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;
  ~PageWarmer() { wait(); }

  // Returns once every page is in.
  void wait();

 private:
  std::vector<std::thread> threads_;
};

}  // namespace ifcsplit
