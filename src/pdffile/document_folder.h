// The document folder and page paths as the document-file commands use them; the rules and
// the handles live in the docfolder module.
#pragma once

#include <string_view>

#include "docfolder/folder.h"
#include "docfolder/page_path.h"
#include "docfolder/resolve.h"
#include "framework/app.h"
#include "sys/path.h"
#include "sys/result.h"

namespace pdffile {

using docfolder::check_page_path;
using docfolder::document_folder;

// The path of a page path inside the document folder (not canonical), or "bad path",
// "not found", "no Documents folder" or a system text. With create, makes the missing folders
// above the target, never outside the document folder.
sys::Result<sys::Path> resolve_in_document_folder(const fw::AppRef& app, std::string_view page_path,
                                                  bool create);

}  // namespace pdffile
