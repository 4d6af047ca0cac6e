#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

TEST(ThreadPool, DrainPassesAJobThatRestsButNotTheWorkAroundIt) {
  // The pool state outlives the test: the resting thread wakes long after it has ended.
  auto pool = std::make_shared<fw::ThreadPool>(2);
  auto after_rest = std::make_shared<std::atomic<bool>>(false);
  auto before_rest = std::make_shared<std::atomic<bool>>(false);
  pool->post([pool, before_rest, after_rest] {
    before_rest->store(true);
    pool->rest(std::chrono::minutes(10));
    after_rest->store(true);
  });
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) pool->post([&] { ++done; });
  // With one thread busy resting, the queued jobs still get a thread and drain waits for them.
  pool->drain();
  EXPECT_EQ(done, 50);
  EXPECT_TRUE(before_rest->load());
  EXPECT_FALSE(after_rest->load());
  EXPECT_TRUE(pool->idle());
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

TEST(AppRef, EndRestsWakesARestingTaskAndCutsLaterRestsShort) {
  fw::testing::HeadlessHost host;
  auto app = fw::Builder().build(ordra::build_app_context(), host);
  fw::AppRef ref = app->ref();
  std::promise<bool> first, second;
  auto rested = first.get_future(), rested_again = second.get_future();
  ref.spawn([ref, &first] { first.set_value(ref.rest_worker(std::chrono::minutes(10))); });
  ref.drain();  // passes the resting task
  ref.end_rests();
  ASSERT_EQ(rested.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(rested.get());
  ref.spawn([ref, &second] { second.set_value(ref.rest_worker(std::chrono::minutes(10))); });
  ASSERT_EQ(rested_again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(rested_again.get());
  ref.drain();
  EXPECT_TRUE(ref.idle());
}

}  // namespace
