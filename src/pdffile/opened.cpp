#include "pdffile/opened.h"

#include <string_view>
#include <unordered_set>

#include "sys/ascii.h"
#include "sys/fs.h"

namespace pdffile {

namespace {

// Equal paths (component by component, byte for byte) give equal keys and unequal paths
// unequal ones: each component is written with its length in front, as a component may hold
// any byte.
std::string path_equality_key(const Path& path) {
  std::string key;
  for (std::string_view c : sys::path_components(path.native())) {
    key += std::to_string(c.size());
    key += ':';
    key += c;
  }
  return key;
}

// Looked up for every candidate of every copy name: a set, not a scan, so a long session's
// reservations cost nothing per lookup.
struct ReservedOutputs {
  sys::Mutex mutex;
  std::unordered_set<std::string> keys ORDRA_GUARDED_BY(mutex);
};

ReservedOutputs& reserved() {
  static ReservedOutputs r;
  return r;
}

}  // namespace

std::vector<std::uint64_t> Opened::add(std::vector<Path> paths) {
  std::vector<std::uint64_t> out;
  out.reserve(paths.size());
  sys::MutexLock lock(mutex_);
  for (auto& p : paths) {
    std::uint64_t index = paths_.size();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (sys::paths_equal(paths_[i], p)) {
        index = i;
        break;
      }
    }
    if (index == paths_.size()) paths_.push_back(std::move(p));
    out.push_back(index);
  }
  return out;
}

sys::Result<Path> Opened::path(std::optional<std::uint64_t> n) {
  std::uint64_t i = n.value_or(0);
  sys::MutexLock lock(mutex_);
  if (i >= paths_.size()) return sys::fail(sys::Error(sys::ErrorKind::not_found, "no file"));
  return paths_[i];
}

std::uint64_t Opened::append(Path path) {
  sys::MutexLock lock(mutex_);
  paths_.push_back(std::move(path));
  return paths_.size() - 1;
}

std::uint64_t Opened::count() {
  sys::MutexLock lock(mutex_);
  return paths_.size();
}

bool Opened::contains(const Path& path) {
  sys::MutexLock lock(mutex_);
  for (const auto& p : paths_) {
    if (sys::paths_equal(p, path)) return true;
  }
  return false;
}

std::vector<Path> Opened::all() {
  sys::MutexLock lock(mutex_);
  return paths_;
}

bool is_pdf_file(const Path& path) {
  auto ext = sys::extension(path);
  if (!ext || !sys::equals_ignore_case(*ext, "pdf")) return false;
  // A path with a NUL byte names no file; the system call would see only the part before it.
  if (path.native().find('\0') != std::string::npos) return false;
  auto meta = sys::metadata(path);
  return meta && !meta->is_dir;
}

bool is_reserved_output(const Path& path) {
  auto& r = reserved();
  std::string key = path_equality_key(path);
  sys::MutexLock lock(r.mutex);
  return r.keys.contains(key);
}

void append_reserved_output(const Path& path) {
  auto& r = reserved();
  std::string key = path_equality_key(path);
  sys::MutexLock lock(r.mutex);
  r.keys.insert(std::move(key));
}

sys::Result<Path> parent_folder(const Path& path) {
  auto p = sys::parent(path);
  if (!p) return sys::fail(sys::Error(sys::ErrorKind::not_found, "no folder"));
  return *p;
}

std::string file_name_string(const Path& path) {
  auto name = sys::file_name(path);
  return name ? sys::lossy_utf8(*name) : std::string();
}

std::optional<std::string> optional_file_name(std::optional<Path> path) {
  if (!path) return std::nullopt;
  auto name = sys::file_name(*path);
  if (!name) return std::nullopt;
  return sys::lossy_utf8(*name);
}

std::string no_free_name_error() {
  return "no free name";
}

}  // namespace pdffile
