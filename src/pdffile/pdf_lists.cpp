// The recent list and the written-PDF list: each add reads the file afresh and writes it whole.
#include <cerrno>

#include "pdffile/list_file.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/mutex.h"

namespace pdffile {

namespace {

// An add is read, change, write: two at once would each write their own list, and one
// entry would be lost. It guards the two list files, not members. Never destroyed, as a
// worker may still add while the program ends.
sys::Mutex& list_lock() {
  static auto* lock = new sys::Mutex;
  return *lock;
}

// Puts the paths in front of the list in `file` and writes it whole.
void put_in_list(sys::FsEnv& env, const sys::Path& file, const std::vector<sys::Path>& paths,
                 std::size_t cap) ORDRA_REQUIRES(list_lock()) {
  auto list = load_path_list(env, file);
  put_in_front(list, paths, cap);
  store_path_list(env, file, list);
}

// The list's bytes back as they were, or no file when there was none.
void restore_list(sys::FsEnv& env, const sys::Path& file, const std::optional<std::string>& before)
    ORDRA_REQUIRES(list_lock()) {
  if (before) {
    (void)sys::write_file_atomic(file, *before, env);
  } else {
    (void)sys::remove_file(file);
  }
}

}  // namespace

void add_to_recent_list(const fw::AppRef& app, const std::vector<sys::Path>& paths) {
  auto file = recent_list_path(app);
  if (!file) return;
  sys::MutexLock hold(list_lock());
  // Written also when no path was given: the file is then cut to the cap or made "[]".
  put_in_list(app.fs_env(), *file, paths, kRecentListCap);
}

void add_to_made_list(const fw::AppRef& app, const sys::Path& path) {
  // Only outputs reserved in this run are recorded.
  if (!is_reserved_output(path)) return;
  auto file = made_list_path(app);
  if (!file) return;
  sys::MutexLock hold(list_lock());
  put_in_list(app.fs_env(), *file, {path}, kMadeListCap);
}

// The analysis checks neither this constructor nor the destructor: hold_ keeps the list lock
// from its take() until after the destructor's restore.
MadeListEntry::MadeListEntry(const fw::AppRef& app, const sys::Path& path) : env_(&app.fs_env()) {
  if (!is_reserved_output(path)) return;
  auto file = made_list_path(app);
  if (!file) return;
  hold_.take(list_lock());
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
  restore_list(*env_, *file_, before_);
}

bool is_own_output(const fw::AppRef& app, const sys::Path& path) {
  if (is_reserved_output(path)) return true;
  for (const auto& p : load_made_list(app)) {
    if (sys::paths_equal(p, path)) return true;
  }
  return false;
}

}  // namespace pdffile
