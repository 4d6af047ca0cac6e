// A second launch's hand-over, and the handler of the run events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.h"

namespace ordra {

// "window.__ordraPdfMore && window.__ordraPdfMore([3,7]);"
std::string pdf_more_script(const std::vector<std::uint64_t>& indices);

void on_second_launch(fw::AppRef app, std::vector<std::string> args, std::string cwd);
void on_run_event(fw::AppRef app, fw::RunEvent event);

}  // namespace ordra
