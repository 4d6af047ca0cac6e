// Page paths resolved to open folders. A page path becomes the open handle of the folder that
// holds its target, checked through that handle to lie inside the document folder, plus the
// target's last name; everything done to the target afterwards is relative to the handle.
// Links inside the document folder are followed where they stay inside it; a link as the
// target itself is "bad path".
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"
#include "sys/dir.h"
#include "sys/path.h"
#include "sys/result.h"

namespace docfolder {

enum class Create { No, Yes };

struct Target {
  sys::Path base;      // the document folder
  sys::Path relative;  // the checked page path
  sys::Dir parent;     // the folder holding the target
  std::string name;    // the target's name in `parent`

  // The target as the page path names it below the document folder.
  sys::Path path() const { return base / relative; }
  // The target where it really is now: the parent's place read back from its handle.
  sys::Result<sys::Path> real_path() const;
};

// "bad path", "not found", "no Documents folder" or a system text. With Create::Yes, the
// missing folders above the target are made, never outside the document folder.
sys::Result<Target> resolve(const fw::AppRef& app, std::string_view page_path, Create create);

// The folder the whole page path names, open; "bad path" when it lies outside, "not found"
// when it is missing, or the system text when it is not a folder.
sys::Result<sys::Dir> resolve_folder(const fw::AppRef& app, std::string_view page_path);

// `name` in `parent` as a real folder of its own (a link there is "bad path"), made when
// missing.
sys::Result<sys::Dir> open_own_folder(const sys::Dir& parent, const std::string& name);

}  // namespace docfolder
