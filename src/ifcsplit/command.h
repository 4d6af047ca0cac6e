// The page command that splits an IFC file of the document folder into piece files.
#pragma once

#include <string>

#include "framework/app.h"
#include "framework/command.h"

namespace ifcsplit {

// Runs on a worker of the asynchronous runtime and returns at once; the split runs on the
// blocking pool, and `reply` is answered when it ends.
void ordra_ifc_split(const fw::AppRef& app, const std::string& path, fw::ReplyChannel reply);

}  // namespace ifcsplit
