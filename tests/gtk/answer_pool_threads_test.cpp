// Many calls answering at once through one view's answer memory, with the web process handing
// files back late, never, or after it died: no answer ever shows another answer's bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/gtk/answer_pool.h"
#include "framework/gtk/memfd.h"

namespace {

namespace memfd = fw::gtk::memfd;

struct Stamp {
  std::uint32_t thread;
  std::uint32_t round;
};

// The bytes a reader checks: both ends and the middle.
bool holds(int fd, std::size_t length, Stamp stamp, unsigned char fill) {
  for (std::size_t at : {std::size_t{0}, length / 2, length - sizeof(Stamp)}) {
    Stamp seen{};
    if (memfd::read_at(fd, &seen, sizeof seen, at) != static_cast<std::int64_t>(sizeof seen)) {
      return false;
    }
    if (std::memcmp(&seen, &stamp, sizeof seen) != 0) return false;
    unsigned char next = 0;
    if (at + sizeof seen < length &&
        (memfd::read_at(fd, &next, 1, at + sizeof seen) != 1 || next != fill)) {
      return false;
    }
  }
  return true;
}

TEST(AnswerPoolThreads, ConcurrentAnswersNeverShowEachOthersBytes) {
  fw::gtk::AnswerPool pool(2);
  constexpr int kThreads = 6;
  constexpr std::uint32_t kRounds = 120;
  std::atomic<int> wrong{0};
  std::atomic<int> shared_files{0};
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most_kept{0};

  // A web process that dies now and then: what it still had is dropped.
  std::thread deaths([&] {
    while (!done.load()) {
      pool.drop_shared();
      std::size_t k = pool.kept();
      if (k > most_kept.load()) most_kept.store(k);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      std::vector<std::uint64_t> late;  // tokens handed back one round late
      for (std::uint32_t r = 0; r < kRounds; ++r) {
        std::size_t sizes[] = {1u << 20, (3u << 19) + 5, 64u << 10};
        std::size_t size = sizes[(r + static_cast<std::uint32_t>(t)) % 3];
        auto fill = static_cast<unsigned char>(t * 37 + r);
        Stamp stamp{static_cast<std::uint32_t>(t), r};
        fw::Buffer b = pool.allocate(size);
        std::memset(b.data(), fill, size);
        for (std::size_t at : {std::size_t{0}, size / 2, size - sizeof(Stamp)}) {
          std::memcpy(b.data() + at, &stamp, sizeof stamp);
        }
        auto answer = pool.share(std::move(b));
        if (answer.fd < 0) {
          ++wrong;
          continue;
        }
        if (answer.token != 0) ++shared_files;
        if (!holds(answer.fd, answer.length, stamp, fill)) ++wrong;
        close(answer.fd);
        for (auto token : late) pool.release(token);
        late.clear();
        switch (r % 3) {
          case 0:
            pool.release(answer.token);
            break;
          case 1:
            late.push_back(answer.token);
            break;
          default:
            break;  // never handed back
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  done = true;
  deaths.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(shared_files.load(), 0);
  EXPECT_LE(most_kept.load(), 2u);
  EXPECT_LE(pool.kept(), 2u);
}

}  // namespace
