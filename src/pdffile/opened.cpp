#include "pdffile/opened.h"

#include "sys/fs.h"

namespace pdffile {

namespace {

struct ReservedOutputs {
  std::mutex mutex;  // guards list
  std::vector<Path> list;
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
  if (!ext || ext->size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower((*ext)[0]) != 'p' || lower((*ext)[1]) != 'd' || lower((*ext)[2]) != 'f') return false;
  // A path with a NUL byte names no file; the system call would see only the part before it.
  if (path.native().find('\0') != std::string::npos) return false;
  auto meta = sys::metadata(path);
  return meta && !meta->is_dir;
}

bool is_reserved_output(const Path& path) {
  auto& r = reserved();
  std::lock_guard lock(r.mutex);
  for (const auto& p : r.list) {
    if (sys::paths_equal(p, path)) return true;
  }
  return false;
}

void append_reserved_output(const Path& path) {
  auto& r = reserved();
  std::lock_guard lock(r.mutex);
  r.list.push_back(path);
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
