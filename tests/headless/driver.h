// The headless driver's whole run, for a driver program built with given options: the
// program's own, or a test's (a loopback pack server or update endpoint).
//
//   ordra-headless [--cwd DIR] [-- ARG...]
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/testing/headless_host.h"
#include "main/options.h"
#include "main/startup.h"

namespace ordra::testing {

// Request lines on their way to the driver's event loop; any thread may push.
class DriverInput {
 public:
  void push(std::string line);
  // No line follows: the driver ends once the calls it started have answered.
  void close();

  // The driver's side. The loop on `host` starts (wakes it) or, with none, has ended.
  void attach(fw::testing::HeadlessHost* host);
  // Takes the next line into `line`; true when it did or the input has ended.
  bool next(std::optional<std::string>& line);

 private:
  void wake();

  std::mutex mutex_;  // guards everything below
  std::deque<std::string> lines_;
  bool ended_ = false;
  fw::testing::HeadlessHost* host_ = nullptr;  // none unless the loop runs
};

// Runs the program on the headless host of the calling thread, answering the JSON request
// lines of `input` through `out` (one line each, without its end, from any thread). With
// WhenBusyAtExit::Return it comes back only once nothing of the run is still running.
int drive_program(Options options, std::vector<std::string> args, std::optional<std::string> cwd,
                  std::shared_ptr<DriverInput> input, std::function<void(const std::string&)> out,
                  WhenBusyAtExit when_busy);

// The driver program: arguments from the command line, requests on standard input, answers
// on standard output.
int run_headless_driver(int argc, char** argv, Options options);

}  // namespace ordra::testing
