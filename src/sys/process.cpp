#include "sys/process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace sys {

void kill_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  // Reap it without making the caller wait, so no zombie stays behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace sys
