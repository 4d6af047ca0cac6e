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
  std::mutex mutex;  // guards keys
  std::unordered_set<std::string> keys;
};

ReservedOutputs& reserved() {
  static ReservedOutputs r;
  return r;
}

}  // namespace

std::vector<std::uint64_t> register_opened(Opened& registry, std::vector<Path> paths) {
  std::vector<std::uint64_t> out;
  out.reserve(paths.size());
  std::lock_guard lock(registry.mutex);
  for (auto& p : paths) {
    std::uint64_t index = registry.paths.size();
    for (std::size_t i = 0; i < registry.paths.size(); ++i) {
      if (sys::paths_equal(registry.paths[i], p)) {
        index = i;
        break;
      }
    }
    if (index == registry.paths.size()) registry.paths.push_back(std::move(p));
    out.push_back(index);
  }
  return out;
}

sys::Result<Path> opened_path(Opened& registry, std::optional<std::uint64_t> n) {
  std::uint64_t i = n.value_or(0);
  std::lock_guard lock(registry.mutex);
  if (i >= registry.paths.size()) return sys::fail("no file");
  return registry.paths[i];
}

std::uint64_t append_opened(Opened& registry, Path path) {
  std::lock_guard lock(registry.mutex);
  registry.paths.push_back(std::move(path));
  return registry.paths.size() - 1;
}

std::uint64_t opened_count(Opened& registry) {
  std::lock_guard lock(registry.mutex);
  return registry.paths.size();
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
  std::lock_guard lock(r.mutex);
  return r.keys.contains(key);
}

void append_reserved_output(const Path& path) {
  auto& r = reserved();
  std::string key = path_equality_key(path);
  std::lock_guard lock(r.mutex);
  r.keys.insert(std::move(key));
}

sys::Result<Path> parent_folder(const Path& path) {
  auto p = sys::parent(path);
  if (!p) return sys::fail("no folder");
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
