// The update work shared by the page's task and the start-up task: the check, and the
// download and installation with progress in the status record and the window title.
#pragma once

#include <optional>
#include <string>

#include "framework/app.h"
#include "update/endpoint.h"

namespace update {

// Finds window "main" (the shell's one lookup); none when it does not exist.
using FindWindow = std::optional<std::string> (*)(const fw::AppRef& app);

// The configured product name, or "Ordra".
std::string display_name(const fw::AppRef& app);

// Writes "checking", then "offline", "none" or "ready"; answers the offered update. Runs on
// a runtime worker and uses the network.
std::optional<Offer> check_update(const fw::AppRef& app);

// Writes "getting", the counters, "installing"; shows the progress in the title of window
// "main". On success the process ends in here; it comes back only after a failure, with the
// saved title put back and the record reading "error".
void get_update(const fw::AppRef& app, const Offer& offer, FindWindow find_window);

}  // namespace update
