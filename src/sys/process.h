// Child processes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "sys/path.h"
#include "sys/result.h"

namespace sys {

struct SpawnSpec {
  Path program;
  std::vector<std::string> args;  // after the program path
  Path working_folder;
  // Put first on LD_LIBRARY_PATH, so the program finds the libraries beside it.
  Path library_folder;
};

// A started child process. A watcher thread reaps it as soon as it ends, so it never stays a
// zombie, and a signal never reaches a reaped (and possibly reused) pid. Copies share the
// same child.
class Child {
 public:
  // Starts a hidden child: its own session, all three standard streams on /dev/null, no other
  // inherited descriptor, default signal handling, the inherited environment.
  static Result<Child> spawn(const SpawnSpec& spec);

  pid_t pid() const;
  // Non-blocking exit test: false once the child has ended.
  bool running() const;
  // SIGKILL unless the child has ended; errors ignored, no wait for the end.
  void kill() const;
  // SIGKILL, then waits until the child has been reaped (a killed child ends at once), so
  // nothing of it remains when the caller goes on, or exits.
  void kill_and_wait() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sys
