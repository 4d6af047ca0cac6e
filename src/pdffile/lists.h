// The recent list ("recent-pdf.json") and the written-PDF list ("made-pdf.json").
#pragma once

#include <string>
#include <vector>

#include "framework/app.h"
#include "sys/path.h"

namespace pdffile {

// Puts the paths at the front of the recent list in their order (equal entries removed),
// keeps at most 30 and rewrites the file, also for an empty list. Never reports a failure.
void add_to_recent_list(const fw::AppRef& app, const std::vector<sys::Path>& paths);
// Records a PDF this program wrote. Never reports a failure.
void add_to_made_list(const fw::AppRef& app, const sys::Path& path);
// Reserved in this run or on the written-PDF list.
bool is_own_output(const fw::AppRef& app, const sys::Path& path);
// The stable key by which the page names a recent entry.
std::string path_key(const sys::Path& path);

}  // namespace pdffile
