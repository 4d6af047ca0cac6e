#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/app.h"
#include "framework/pool.h"
#include "framework/testing/headless_host.h"
#include "main/app_context.h"

namespace {

TEST(ThreadPool, RunsEveryJobAndDrains) {
  fw::ThreadPool pool(4);
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) pool.post([&] { ++done; });
  pool.drain();
  EXPECT_EQ(done, 200);
  EXPECT_TRUE(pool.idle());
}

TEST(AppRef, DrainWaitsForTasksAndTheBlockingJobsTheyAwait) {
  fw::testing::HeadlessHost host;
  auto app = fw::Builder().build(ordra::build_app_context(), host);
  fw::AppRef ref = app->ref();
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    ref.spawn([ref, &finished] {
      ref.run_blocking_then(
          [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return 1;
          },
          [&finished](int v) { finished += v; });
    });
  }
  ref.drain();
  EXPECT_EQ(finished, 8);
}

}  // namespace
