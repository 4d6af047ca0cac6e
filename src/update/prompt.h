// The background update check at start-up with its question box.
#pragma once

#include "framework/app.h"

namespace update {

// Runs on a worker of the asynchronous runtime; nothing waits for it.
void update_at_start(fw::AppRef app);

}  // namespace update
