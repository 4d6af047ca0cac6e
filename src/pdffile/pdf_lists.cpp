// The recent list and the written-PDF list: each add reads the file afresh and writes it whole.
#include <cerrno>
#include <mutex>

#include "pdffile/list_file.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "sys/error.h"
#include "sys/fs.h"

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
  auto list = load_path_list(app.fs_env(), file);
  put_in_front(list, paths, kRecentListCap);
  // Written also when no path was given: the file is then cut to the cap or made "[]".
  store_path_list(app.fs_env(), *file, list);
}

void add_to_made_list(const fw::AppRef& app, const sys::Path& path) {
  // Only outputs reserved in this run are recorded.
  if (!is_reserved_output(path)) return;
  auto file = made_list_path(app);
  if (!file) return;
  std::lock_guard hold(list_lock());
  auto list = load_path_list(app.fs_env(), file);
  put_in_front(list, {path}, kMadeListCap);
  store_path_list(app.fs_env(), *file, list);
}

MadeListEntry::MadeListEntry(const fw::AppRef& app, const sys::Path& path) : env_(&app.fs_env()) {
  if (!is_reserved_output(path)) return;
  auto file = made_list_path(app);
  if (!file) return;
  hold_ = std::unique_lock(list_lock());
  auto bytes = sys::read_file(*file, *env_);
  // A list that exists but cannot be read could not be restored: it is left as the add leaves it.
  if (bytes) {
    before_ = std::move(*bytes);
  } else if (!bytes.error().is_os(ENOENT)) {
    kept_ = true;
  }
  auto list = bytes ? parse_path_list(*before_).value_or(std::vector<sys::Path>{})
                    : std::vector<sys::Path>{};
  put_in_front(list, {path}, kMadeListCap);
  store_path_list(*env_, *file, list);
  file_ = std::move(*file);
}

MadeListEntry::~MadeListEntry() {
  if (kept_ || !file_) return;
  if (before_) {
    (void)sys::write_file_atomic(*file_, *before_, *env_);
  } else {
    (void)sys::remove_file(*file_);
  }
}

bool is_own_output(const fw::AppRef& app, const sys::Path& path) {
  if (is_reserved_output(path)) return true;
  for (const auto& p : load_made_list(app)) {
    if (sys::paths_equal(p, path)) return true;
  }
  return false;
}

}  // namespace pdffile
