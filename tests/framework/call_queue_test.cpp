// Admitted calls reach the dispatcher in arrival order, also when one of them has its JSON
// body read on the blocking pool while the event loop goes on.
#include "framework/call_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// A stand-in event loop (the test thread runs its jobs) and a pool of one thread per job.
class Loop {
 public:
  void post(fw::CallQueue::Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    cv_.notify_all();
  }
  // Runs queued jobs until `done` holds.
  template <typename Pred>
  void run_until(Pred done) {
    while (!done()) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<fw::CallQueue::Job> jobs_;
};

struct Fixture {
  Loop loop;
  std::vector<std::thread> pool;
  std::vector<std::string> delivered;                        // names, in delivery order
  std::vector<std::pair<std::string, std::string>> answers;  // name, error text
  // Delivered calls are kept unanswered: a dropped call would answer "dropped without an answer" by
  // itself.
  std::vector<fw::IncomingCall> kept;
  fw::CallQueue queue{[this](fw::IncomingCall call) {
                        delivered.push_back(call.name);
                        kept.push_back(std::move(call));
                      },
                      [this](fw::CallQueue::Job job) { loop.post(std::move(job)); },
                      [this](fw::CallQueue::Job job) { pool.emplace_back(std::move(job)); }};

  ~Fixture() {
    for (auto& t : pool) t.join();
  }

  fw::IncomingCall call(const std::string& name) {
    fw::IncomingCall c;
    c.name = name;
    c.reply = fw::ReplyChannel([this, name](fw::CommandReply r) {
      loop.post([this, name, text = r.text] { answers.emplace_back(name, text); });
    });
    return c;
  }
};

TEST(CallQueue, ACallBehindASlowBodyWaitsAndOrderIsKept) {
  Fixture f;
  std::promise<void> release;
  auto gate = release.get_future().share();
  f.queue.push(f.call("first"));
  f.queue.push_reading(f.call("slow"), [gate]() -> sys::Result<fw::Json> {
    gate.wait();
    return fw::Json::parse(R"({"dir":""})");
  });
  f.queue.push(f.call("third"));
  // The loop is free while the body is read: the first call went, the third waits.
  EXPECT_EQ(f.delivered, std::vector<std::string>{"first"});
  release.set_value();
  f.loop.run_until([&] { return f.delivered.size() == 3; });
  EXPECT_EQ(f.delivered, (std::vector<std::string>{"first", "slow", "third"}));
  EXPECT_TRUE(f.answers.empty());
}

TEST(CallQueue, ABodyThatCannotBeReadAnswersTheCallAndTheNextGoesOn) {
  Fixture f;
  f.queue.push_reading(f.call("broken"), []() -> sys::Result<fw::Json> {
    return sys::fail(sys::Error(sys::ErrorKind::invalid, "bad call"));
  });
  f.queue.push(f.call("next"));
  f.loop.run_until([&] { return f.delivered.size() == 1 && f.answers.size() == 1; });
  EXPECT_EQ(f.delivered, std::vector<std::string>{"next"});
  EXPECT_EQ(f.answers[0], (std::pair<std::string, std::string>{"broken", "bad call"}));
}

TEST(CallQueue, ReadBodiesArriveInTheirCalls) {
  Fixture f;
  std::vector<fw::Json> bodies;
  fw::CallQueue queue{
      [&](fw::IncomingCall call) { bodies.push_back(std::get<fw::Json>(call.body)); },
      [&](fw::CallQueue::Job job) { f.loop.post(std::move(job)); },
      [&](fw::CallQueue::Job job) { f.pool.emplace_back(std::move(job)); }};
  for (int i = 0; i < 20; ++i) {
    queue.push_reading(f.call("c"), [i]() -> sys::Result<fw::Json> { return fw::Json{{"i", i}}; });
  }
  f.loop.run_until([&] { return bodies.size() == 20; });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bodies[i]["i"], i);
}

TEST(CallQueue, ParsesOneJsonValueAndKeepsNulBytesInKeys) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"dir":""})", true},   {" [1, 2] ", true}, {"null", true},
      {R"({"dir":"")", false},   {"{} {}", false},   {"", false},
      {"{\"a\":1}\x00"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::CallQueue::parse(c.text).has_value(), c.ok) << c.text;
  }
  auto json = fw::CallQueue::parse(R"({"dir\u0000x":"", "path":"a\u0000b"})");
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->contains("dir"));
  EXPECT_TRUE(json->contains("dir\0x"s));
  EXPECT_EQ((*json)["path"].get<std::string>(), "a\0b"s);
}

}  // namespace
