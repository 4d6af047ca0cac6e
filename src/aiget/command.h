// The pack command: starts, pauses and reports the AI pack download.
#pragma once

#include <string>
#include <string_view>

#include "aiget/pack_download.h"
#include "framework/app.h"

namespace aiget {

// Answers the status record {"state","done","total","error"} as compact JSON for any action;
// "start" starts or resumes the download, "pause" pauses it, anything else only reports. The
// manifest and the timing come from the PackSettings shared state.
std::string ordra_ai_get(const fw::AppRef& app, PackDownload& download, std::string_view action);

}  // namespace aiget
