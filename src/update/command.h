// The page's update command and the task it starts.
#pragma once

#include <string>

#include "framework/app.h"
#include "framework/command.h"
#include "update/operations.h"

namespace update {

// Event-loop thread. "check" and "install" (exactly) start the page's update task unless one
// runs; every action answers the whole status record, never an error.
fw::CommandReply ordra_update(const fw::AppRef& app, const std::string& action,
                              FindWindow find_window);

// The page's task on a runtime worker: check, then, for install, download and install.
// Clears the busy flag when it comes back; shows no dialog.
void update_on_request(const fw::AppRef& app, bool install, FindWindow find_window);

}  // namespace update
