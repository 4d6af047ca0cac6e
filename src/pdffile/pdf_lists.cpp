// The recent list and the written-PDF list: each add reads the file afresh and writes it whole.
#include <mutex>

#include "pdffile/list_file.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"

namespace pdffile {

namespace {

// An add is read, change, write: two at once would each write their own list, and one
// entry would be lost. Never destroyed, as a worker may still add while the program ends.
std::mutex& list_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

void add_to_recent_list(const fw::AppRef& app, const std::vector<sys::Path>& paths) {
  auto file = recent_list_path(app);
  if (!file) return;
  std::lock_guard hold(list_lock());
  auto list = load_path_list(file);
  put_in_front(list, paths, kRecentListCap);
  // Written also when no path was given: the file is then cut to the cap or made "[]".
  store_path_list(*file, list);
}

void add_to_made_list(const fw::AppRef& app, const sys::Path& path) {
  // Only outputs reserved in this run are recorded.
  if (!is_reserved_output(path)) return;
  auto file = made_list_path(app);
  if (!file) return;
  std::lock_guard hold(list_lock());
  auto list = load_path_list(file);
  put_in_front(list, {path}, kMadeListCap);
  store_path_list(*file, list);
}

bool is_own_output(const fw::AppRef& app, const sys::Path& path) {
  if (is_reserved_output(path)) return true;
  for (const auto& p : load_made_list(app)) {
    if (sys::paths_equal(p, path)) return true;
  }
  return false;
}

}  // namespace pdffile
