// The page command that splits an IFC file of the document folder into piece files.
#pragma once

#include <string>

#include "framework/app.h"
#include "framework/command.h"

namespace ifcsplit {

// Runs on a worker of the asynchronous runtime; the split itself runs on the blocking pool.
fw::CommandReply ordra_ifc_split(const fw::AppRef& app, const std::string& path);

}  // namespace ifcsplit
