// The recent list ("recent-pdf.json") and the written-PDF list ("made-pdf.json").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "sys/fs_env.h"
#include "sys/mutex.h"
#include "sys/path.h"

namespace pdffile {

// Puts the paths at the front of the recent list in their order (equal entries removed),
// keeps at most 30 and rewrites the file, also for an empty list. Never reports a failure.
void add_to_recent_list(const fw::AppRef& app, const std::vector<sys::Path>& paths);
// Records a PDF this program wrote. Never reports a failure.
void add_to_made_list(const fw::AppRef& app, const sys::Path& path);
// add_to_made_list made before the output takes its place, so that a kill in between never
// leaves a finished output off the list; undone, the list's bytes restored, unless kept. No
// other list write runs while it lives.
class MadeListEntry {
 public:
  MadeListEntry(const fw::AppRef& app, const sys::Path& path);
  ~MadeListEntry();
  MadeListEntry(const MadeListEntry&) = delete;
  MadeListEntry& operator=(const MadeListEntry&) = delete;
  void keep() { kept_ = true; }

 private:
  sys::FsEnv* env_;
  // The list lock, from the write to the end (after the restore): only when this entry writes.
  sys::MutexHold hold_;
  std::optional<sys::Path> file_;      // the list, when this entry wrote it
  std::optional<std::string> before_;  // its bytes before; none when there was no file
  bool kept_ = false;
};
// Reserved in this run or on the written-PDF list.
bool is_own_output(const fw::AppRef& app, const sys::Path& path);
// The stable key by which the page names a recent entry.
std::string path_key(const sys::Path& path);

}  // namespace pdffile
