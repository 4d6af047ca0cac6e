// The document folder ("Ordra" in the user's Documents folder) and the page paths in it.
#pragma once

#include <string_view>

#include "framework/app.h"
#include "sys/path.h"
#include "sys/result.h"

namespace pdffile {

// The canonical document folder, made when missing; or "no Documents folder" or a system text.
sys::Result<sys::Path> document_folder(const fw::AppRef& app);
// The accepted relative path of 1 to 6 plain names, or "bad path".
sys::Result<sys::Path> check_page_path(std::string_view text);
// The path of a page path inside the document folder (not canonical), or "bad path",
// "not found", "no Documents folder" or a system text. With create, makes the missing folders
// above the target, never outside the document folder.
sys::Result<sys::Path> resolve_in_document_folder(const fw::AppRef& app, std::string_view page_path,
                                                  bool create);

}  // namespace pdffile
