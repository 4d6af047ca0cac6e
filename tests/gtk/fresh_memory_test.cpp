// Fresh memory faulted in ahead of a large copy: the buffer's own whole pages become resident,
// its neighbours stay untouched and nothing already written changes.
#include "framework/gtk/fresh_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

struct Mapping {
  explicit Mapping(std::size_t n)
      : size(n),
        data(static_cast<std::uint8_t*>(
            mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
    // Page by page, also where the system backs memory with large pages by default.
    if (data != MAP_FAILED) madvise(data, n, MADV_NOHUGEPAGE);
  }
  ~Mapping() { munmap(data, size); }
  // Residency of each page.
  std::vector<bool> resident() const {
    std::vector<unsigned char> v(size / kPage);
    EXPECT_EQ(mincore(data, size, v.data()), 0);
    std::vector<bool> out;
    for (unsigned char c : v) out.push_back(c & 1);
    return out;
  }
  std::size_t size;
  std::uint8_t* data;
};

TEST(FreshMemory, WholePagesInsideAreFaultedInAndNeighboursAreNot) {
  Mapping m(16 << 20);
  ASSERT_NE(m.data, MAP_FAILED);
  // A buffer that starts and ends inside pages: the pages it only shares stay as they were.
  std::size_t offset = kPage + 100;
  std::size_t size = (8 << 20) + 50;
  fw::gtk::prepare_fresh_memory(m.data + offset, size);
  auto res = m.resident();
  std::size_t first_whole = 2;
  std::size_t end_whole = (offset + size) / kPage;
  for (std::size_t i = 0; i < res.size(); ++i) {
    bool inside = i >= first_whole && i < end_whole;
    ASSERT_EQ(res[i], inside) << "page " << i;
  }
}

TEST(FreshMemory, WrittenBytesStayAndSmallOrEmptyBuffersAreLeftAlone) {
  Mapping m(4 << 20);
  ASSERT_NE(m.data, MAP_FAILED);
  for (std::size_t i = 0; i < m.size; i += 997) m.data[i] = static_cast<std::uint8_t>(i * 31);
  fw::gtk::prepare_fresh_memory(m.data + 3, m.size - 6);
  for (std::size_t i = 0; i < m.size; i += 997) {
    ASSERT_EQ(m.data[i], static_cast<std::uint8_t>(i * 31)) << i;
  }

  Mapping fresh(4 << 20);
  ASSERT_NE(fresh.data, MAP_FAILED);
  fw::gtk::prepare_fresh_memory(fresh.data, (1 << 20));  // below the size worth a call
  fw::gtk::prepare_fresh_memory(nullptr, 8 << 20);
  fw::gtk::prepare_fresh_memory(fresh.data, 0);
  for (bool r : fresh.resident()) ASSERT_FALSE(r);
}

}  // namespace
