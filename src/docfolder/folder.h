// The document folder ("Ordra" in the user's Documents folder): found, made when missing and
// held open. Every file the page can name is reached from this handle.
#pragma once

#include "framework/app.h"
#include "sys/dir.h"
#include "sys/path.h"
#include "sys/result.h"

namespace docfolder {

// The canonical document folder, made when missing; or "no Documents folder" or a system text.
sys::Result<sys::Path> document_folder(const fw::AppRef& app);

struct Folder {
  sys::Path path;  // where the handle really is, read back from it
  sys::Dir dir;
};

// The document folder, open.
sys::Result<Folder> open_document_folder(const fw::AppRef& app);

}  // namespace docfolder
