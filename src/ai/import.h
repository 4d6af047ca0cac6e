// Importing an AI folder that the user picks: its plain files are copied into the own AI
// folder.
#pragma once

#include "framework/app.h"
#include "framework/command.h"
#include "sys/path.h"
#include "sys/result.h"

namespace ai {

// The picker's title: the product name (or "Ordra"), " · ai".
std::string import_dialog_title(const fw::AppRef& app);

// The blocking job: asks for a folder, checks that it (or its "ai" sub-folder) is ready, stops
// the server and copies the folder's plain files into `own`. A cancelled picker is a success
// that changes nothing. Errors: "not the ai folder" or the system's text of the first failure;
// files copied before it stay. A file that already is the target (same device and inode) is
// not copied, and each copy replaces its target only once it is complete.
sys::Status import_ai_folder(const fw::AppRef& app, const sys::Path& own);

// Task command, called on a runtime worker: "no folder" without a data folder; otherwise the
// import runs on the blocking pool and the call is answered with the readiness record after it.
void ordra_ai_add(const fw::CommandCall& call);

}  // namespace ai
