// The background update check at start-up with its question box.
#pragma once

#include <string>

#include "framework/app.h"
#include "update/operations.h"

namespace update {

// Runs on a worker of the asynchronous runtime; nothing waits for it. Sleeps that worker for
// 8 seconds, then checks and, when an update is offered, asks the user.
void update_at_start(fw::AppRef app, FindWindow find_window);

// Blocking jobs: the question box ("Update now" / "Later"; true for "Update now") and the
// failure box (one OK button).
bool ask_update_now(const fw::AppRef& app, const std::string& text, const std::string& title);
bool show_update_failed(const fw::AppRef& app, const std::string& text, const std::string& title);

// The texts of the two boxes.
std::string question_text(const std::string& name, const std::string& offered,
                          const std::string& running);
std::string failure_text(const std::string& name, const std::string& error);
std::string box_title(const std::string& name);

}  // namespace update
