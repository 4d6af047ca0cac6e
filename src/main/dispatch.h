// The command table and the dispatcher: the single entry of the page's commands.
#pragma once

#include <span>
#include <string_view>

#include "framework/command.h"

namespace ordra {

enum class Runs { EventLoop, Task };

struct CommandRow {
  std::string_view name;
  Runs runs;
  // Decodes the row's parameters in order and runs the body; answers the call exactly once.
  void (*run)(const fw::CommandCall& call);
};

std::span<const CommandRow> command_table();

// Routes one call: true when the name is one of the 21 (the call is then answered by the
// command, now or from its task); false otherwise, without answering.
bool dispatch_command(fw::CommandCall call);

}  // namespace ordra
