// The page command that splits an IFC file of the document folder into piece files.
#pragma once

#include <string>

#include "framework/app.h"
#include "framework/command.h"

namespace ifcsplit {

// Checks and resolves on the calling worker, then splits on the blocking pool without holding
// the worker; the answer goes through `reply` when the split ends.
void ordra_ifc_split(const fw::AppRef& app, const std::string& path, fw::ReplyChannel reply);

}  // namespace ifcsplit
