// Every call ends in exactly one answer: a dropped reply answers "dropped without an answer", and a
// failure escaping a command, wherever it runs, answers "internal error: <what>" and is reported on
// standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_settings.h"
#include "framework/app.h"
#include "framework/channel.h"
#include "framework/command.h"
#include "framework/testing/headless_host.h"
#include "main/app_context.h"

namespace {

// Collects every reply a channel delivers. The mutex is there because replies can be pushed from
// task or blocking-pool threads while the test thread polls `count()`.
struct Answers {
  std::mutex mutex;
  std::vector<fw::CommandReply> replies;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return replies.size();
  }
};

// The handler keeps its own copy of the shared_ptr, so the Answers object stays alive as long as
// the handler does, even after the test's pointer is gone.
fw::ReplyChannel recording(std::shared_ptr<Answers> answers) {
  return fw::ReplyChannel([answers](fw::CommandReply r) {
    std::lock_guard lock(answers->mutex);
    answers->replies.push_back(std::move(r));
  });
}

TEST(ReplyChannel, AnswersDroppedWhenTheLastCopyGoesUnanswered) {
  auto dropped = std::make_shared<Answers>();
  {
    fw::ReplyChannel channel = recording(dropped);
    // Neither the copy nor the weak handle answers, so when both strong copies leave scope the
    // channel sends exactly one error reply; the weak handle does not keep the call open.
    fw::ReplyChannel copy = channel;
    auto weak = channel.weak();
  }
  ASSERT_EQ(dropped->count(), 1u);
  EXPECT_EQ(dropped->replies[0].kind, fw::CommandReply::Kind::Error);
  EXPECT_EQ(dropped->replies[0].text, "dropped without an answer");

  auto answered = std::make_shared<Answers>();
  fw::ReplyChannel::Weak weak;
  {
    fw::ReplyChannel channel = recording(answered);
    weak = channel.weak();
    channel.send(fw::CommandReply::json_text("1"));
  }
  // The only strong copy was answered and destroyed, so a send through the weak handle adds
  // nothing and the count stays at one.
  weak.send(fw::CommandReply::error(sys::Error("late")));  // the call is closed: nothing happens
  ASSERT_EQ(answered->count(), 1u);
  EXPECT_EQ(answered->replies[0].text, "1");
}

// What a command does with its call, on the event loop, a worker or the blocking pool.
using Command = std::function<void(fw::CommandCall)>;

struct Case {
  const char* what;
  Command command;
  std::string answer;  // the error text the page receives
  bool reported;       // the failure is written to standard error
};

// Each case names where the command runs and how it fails. `reported` is false only for silent
// drops, which answer without writing their text to standard error.
std::vector<Case> cases() {
  return {
      {"event loop drops the call", [](fw::CommandCall) {}, "dropped without an answer", false},
      {"event loop throws", [](fw::CommandCall) { throw std::runtime_error("table broken"); },
       "internal error: table broken", true},
      {"event loop runs out of memory", [](fw::CommandCall) { throw std::bad_alloc(); },
       "internal error: std::bad_alloc", true},
      {"task drops the call",
       [](fw::CommandCall c) {
         // `app` is copied out first because `c` is moved into the task's capture; the task then
         // discards the call without answering.
         fw::AppRef app = c.app;
         app.spawn([c = std::move(c)] {});
       },
       "dropped without an answer", false},
      {"task throws",
       [](fw::CommandCall c) {
         fw::AppRef app = c.app;
         app.spawn([c = std::move(c)] { throw std::length_error("too long"); });
       },
       "internal error: too long", true},
      {"blocking job throws",
       [](fw::CommandCall c) {
         fw::AppRef app = c.app;
         app.spawn([app, c = std::move(c)] {
           // The job throws before the continuation can run, so `resolve(1)` is never reached and
           // the answer carries the job's text.
           app.run_blocking_then([]() -> int { throw std::runtime_error("disk gone"); },
                                 [c](int) { c.resolve(1); });
         });
       },
       "internal error: disk gone", true},
      {"continuation throws",
       [](fw::CommandCall c) {
         fw::AppRef app = c.app;
         app.spawn([app, c = std::move(c)] {
           // Here the job succeeds and the throw comes from the continuation that holds the call.
           app.run_blocking_then([] { return 2; },
                                 [c](int) { throw std::out_of_range("piece 2"); });
         });
       },
       "internal error: piece 2", true},
      {"event-loop job throws",
       [](fw::CommandCall c) {
         fw::AppRef app = c.app;
         app.spawn([app, c = std::move(c)] {
           // The throw comes from a job posted to the host's event loop, which holds a copy of the
           // call that is never answered.
           app.host().post([c] { throw std::runtime_error("window gone"); });
         });
       },
       "internal error: window gone", true},
  };
}

// Each test builds a fresh App on a headless host. The invoke handler forwards every call to the
// `command` member, so a case can change the behaviour without rebuilding.
class Calls : public ::testing::Test {
 protected:
  fw::testing::HeadlessHost host;
  Command command;
  std::shared_ptr<fw::App> app;

  void SetUp() override {
    app = fw::Builder()
              .invoke_handler([this](fw::CommandCall c) {
                command(std::move(c));
                return true;
              })
              .build(ordra::build_app_context(), host);
  }

  // Builds a call shaped like one from the site page: the app's own call key, window and webview
  // "main", an https URL on the configured domain and an empty JSON object as body.
  std::shared_ptr<Answers> call() {
    auto answers = std::make_shared<Answers>();
    fw::IncomingCall in;
    in.key = app->ref().call_key();
    in.name = "ordra_list";
    in.window = in.webview = "main";
    in.url = std::string("https://") + ordra::settings::kSiteDomain + "/quarry";
    in.body = fw::Json::object();
    in.reply = recording(answers);
    app->handle_call(std::move(in));
    return answers;
  }

  // Runs the host, draining the app on each turn, until this call has an answer and the app is
  // idle; `run_pending` then runs whatever is still queued.
  void settle(Answers& answers) {
    host.run_until([&] {
      app->ref().drain();
      return answers.count() > 0 && app->ref().idle();
    });
    host.run_pending();
  }
};

// Standard error is captured around each single call, and `reported` is checked by whether the
// answer text appears in what was written.
TEST_F(Calls, EndInExactlyOneAnswerWhateverTheCommandDoes) {
  for (const Case& c : cases()) {
    command = c.command;
    ::testing::internal::CaptureStderr();
    auto answers = call();
    settle(*answers);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(answers->count(), 1u) << c.what;
    EXPECT_EQ(answers->replies[0].kind, fw::CommandReply::Kind::Error) << c.what;
    EXPECT_EQ(answers->replies[0].text, c.answer) << c.what;
    EXPECT_EQ(err.find(c.answer) != std::string::npos, c.reported) << c.what << ": " << err;
  }
}

TEST_F(Calls, AFailedCallLeavesTheOthersAnswered) {
  std::atomic<int> n{0};
  // Every third call fails: call 3 answers "internal error: job 3", while call 4 resolves to 4 and
  // answers "4".
  command = [&n](fw::CommandCall c) {
    fw::AppRef app = c.app;
    int i = n++;
    app.spawn([app, i, c = std::move(c)] {
      app.run_blocking_then(
          [i] {
            if (i % 3 == 0) throw std::runtime_error("job " + std::to_string(i));
            return i;
          },
          [c](int v) { c.resolve(v); });
    });
  };
  ::testing::internal::CaptureStderr();
  std::vector<std::shared_ptr<Answers>> all;
  // All 300 calls are started before any is settled, so failing and succeeding jobs are in flight
  // at the same time.
  for (int i = 0; i < 300; ++i) all.push_back(call());
  for (auto& a : all) settle(*a);
  ::testing::internal::GetCapturedStderr();
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(all[i]->count(), 1u) << i;
    const auto& r = all[i]->replies[0];
    if (i % 3 == 0) {
      EXPECT_EQ(r.text, "internal error: job " + std::to_string(i));
    } else {
      EXPECT_EQ(r.text, std::to_string(i));
    }
  }
}

}  // namespace
