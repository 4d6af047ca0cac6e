// The program on the headless host on a thread of the test process, with options the test
// builds: its own update endpoint and key, pack settings, and the user's folders of the test.
// It answers the same JSON lines as the driver program; the process stays, so a test of how
// the process ends still starts the driver (headless_client.h).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "headless_client.h"
#include "main/options.h"
#include "sys/known_folders.h"

namespace ordra::testing {

class DriverInput;

// The folders the program reads when HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point into
// `folders` and nothing else of XDG is set (as the driver process is started).
sys::KnownFolders known_folders_of(const UserFolders& folders);

// The program's own options with the known folders of `folders`.
ordra::Options options_for(const UserFolders& folders);

class InProcessProgram : public ProgramClient {
 public:
  explicit InProcessProgram(ordra::Options options, ProgramClient::Options launch = {});
  // Ends the run (finish()).
  ~InProcessProgram() override;
  InProcessProgram(const InProcessProgram&) = delete;
  InProcessProgram& operator=(const InProcessProgram&) = delete;

  void send(const nlohmann::json& req) override;
  // Waits for the next answer line, a minute at most; throws once the run has ended without one.
  nlohmann::json read_answer() override;
  void close_input() override;
  // Returns once the event loop has ended and nothing of the run still runs.
  int finish() override;

 private:
  struct Output {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
  };
  std::shared_ptr<DriverInput> input_;
  std::shared_ptr<Output> output_ = std::make_shared<Output>();
  int code_ = -1;
  std::thread loop_;
};

}  // namespace ordra::testing
