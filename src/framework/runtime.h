// A host that also owns the application's event loop.
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/host.h"

namespace fw {

class Runtime : public Host {
 public:
  // Creates the event loop and initialises the app's components in their order. In a second
  // launch this hands `args` and `cwd` to the running instance and ends the process with exit
  // code 0 without returning.
  virtual sys::Status init(App& app, const std::vector<std::string>& args,
                           const std::string& cwd) = 0;
  // Runs the event loop: App::start() as it begins, RunEvent::Exit as it ends. Answers the
  // process's exit code.
  virtual int run(App& app) = 0;
};

}  // namespace fw
