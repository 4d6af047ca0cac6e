// The program's start-up on a given host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/runtime.h"
#include "main/options.h"

namespace ordra {

// What happens when the event loop has ended while tasks or blocking jobs still run.
enum class WhenBusyAtExit {
  // Answer the exit code: the caller keeps the host and the process alive meanwhile (tests).
  Return,
  // End the process at once with the exit code, without destroying the shared states and
  // static objects that the jobs use (the program's own entry).
  EndProcess,
};

// Assembles the application from `options` in its fixed order and runs its event loop on
// `host`. `args` is the whole command line (the program path first); `cwd` the current folder,
// when readable. Answers the exit code; start-up failures end the process with their message.
int run_program(fw::Runtime& host, Options options, std::vector<std::string> args,
                std::optional<std::string> cwd, WhenBusyAtExit when_busy = WhenBusyAtExit::Return);

}  // namespace ordra
