// The program's start-up on a given host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/runtime.h"

namespace ordra {

// Assembles the application in its fixed order and runs its event loop on `host`. `args` is
// the whole command line (the program path first); `cwd` the current folder, when readable.
// Answers the exit code; start-up failures end the process with their message.
int run_program(fw::Runtime& host, std::vector<std::string> args, std::optional<std::string> cwd);

}  // namespace ordra
