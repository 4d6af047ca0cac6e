// Answer memory kept between calls: reused once free, never shared by two live buffers, and
// valid for as long as a buffer lives.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "framework/buffer.h"

namespace {

constexpr std::size_t kMiB = 1u << 20;

TEST(BufferPool, FreedBlockIsLentAgainAndSmallSizesAreNotKept) {
  fw::BufferPool pool(2, kMiB);
  const std::uint8_t* first = nullptr;
  {
    fw::Buffer a = pool.allocate(3 * kMiB);
    ASSERT_EQ(a.size(), 3 * kMiB);
    first = a.data();
  }
  struct Case {
    std::size_t size;
    bool same_block;
  };
  // Smaller sizes take the free block; a larger one replaces it; small ones stay outside.
  const Case cases[] = {{3 * kMiB, true}, {2 * kMiB, true}, {kMiB / 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fw::Buffer b = pool.allocate(c.size);
    EXPECT_EQ(b.size(), c.size);
    EXPECT_EQ(b.data() == first, c.same_block);
  }
  EXPECT_EQ(pool.kept(), 1u);
  fw::Buffer bigger = pool.allocate(5 * kMiB);
  std::memset(bigger.data(), 1, bigger.size());
  EXPECT_EQ(pool.kept(), 1u);
}

TEST(BufferPool, LiveBuffersNeverShareMemory) {
  fw::BufferPool pool(2, kMiB);
  std::vector<fw::Buffer> live;
  for (int i = 0; i < 4; ++i) {
    live.push_back(pool.allocate(2 * kMiB));
    std::memset(live.back().data(), i + 1, live.back().size());
  }
  EXPECT_EQ(pool.kept(), 2u);  // the third and fourth got memory of their own
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(live[i].data()[0], i + 1);
    EXPECT_EQ(live[i].data()[live[i].size() - 1], i + 1);
  }
}

TEST(BufferPool, BufferOutlivesThePool) {
  fw::Buffer kept;
  {
    fw::BufferPool pool(1, kMiB);
    kept = pool.allocate(kMiB);
    std::memset(kept.data(), 7, kept.size());
  }
  EXPECT_EQ(kept.data()[kMiB - 1], 7);
}

TEST(BufferPool, ThreadsAllocateFillAndDropAtOnce) {
  fw::BufferPool pool(3, kMiB);
  std::vector<std::thread> threads;
  std::vector<int> damaged(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&pool, &damaged, t] {
      for (int round = 0; round < 40; ++round) {
        fw::Buffer b = pool.allocate(kMiB + static_cast<std::size_t>(round % 3) * 4096);
        const auto mark = static_cast<std::uint8_t>(t * 40 + round);
        std::memset(b.data(), mark, b.size());
        std::this_thread::yield();
        for (std::size_t i = 0; i < b.size(); i += 4096) damaged[t] += b.data()[i] != mark;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(damaged[t], 0) << "thread " << t;
  EXPECT_LE(pool.kept(), 3u);
}

}  // namespace
