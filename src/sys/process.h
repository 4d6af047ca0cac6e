// Child processes.
#pragma once

#include <sys/types.h>

namespace sys {

// SIGKILL, errors ignored, no wait; the child is reaped in the background.
void kill_process(pid_t pid);

}  // namespace sys
