#include "docfolder/resolve.h"

#include <cerrno>
#include <vector>

#include "docfolder/errors.h"
#include "docfolder/folder.h"
#include "docfolder/page_path.h"
#include "sys/error.h"

namespace docfolder {

namespace {

std::vector<std::string> names_of(const sys::Path& relative) {
  std::vector<std::string> out;
  for (const auto& part : relative) out.push_back(part.native());
  return out;
}

// An open folder on the way down and whether its real place lies inside the document folder.
struct Step {
  sys::Dir dir;
  bool inside = true;
};

sys::Result<Step> step_into(const Step& from, const sys::Path& base, const std::string& name) {
  auto next = from.dir.open_dir(name, /*follow=*/true);
  if (!next) return tl::unexpected(next.error());
  auto real = next->real_path();
  if (!real) return sys::os_error(ENOENT);
  return Step{std::move(*next), sys::is_within(*real, base)};
}

// Walks down `names`, making missing folders with create. A folder whose place is outside
// goes on being walked (a later missing folder is then "not found", as for any path that
// cannot be followed) but nothing is ever made below it.
sys::Result<Step> walk(const Folder& base, const std::vector<std::string>& names, Create create) {
  auto start = base.dir.duplicate();
  if (!start) return tl::unexpected(start.error());
  Step at{std::move(*start), true};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    auto next = step_into(at, base.path, name);
    if (!next && create == Create::Yes) {
      if (!at.inside) return sys::fail(bad_path());
      const bool last = i + 1 == names.size();
      if (next.error().is_os(ENOTDIR)) {
        // A file where a folder is needed: it cannot be made one.
        return sys::os_error(last ? EEXIST : ENOTDIR);
      }
      if (next.error().is_os(ENOENT)) {
        auto made = at.dir.make_dir(name);
        if (!made && !made.error().is_os(EEXIST)) return tl::unexpected(made.error());
        next = step_into(at, base.path, name);
        // Still missing after it was made: a dangling link holds the name.
        if (!next && next.error().is_os(ENOENT)) return sys::os_error(EEXIST);
        if (!next && next.error().is_os(ENOTDIR)) return sys::os_error(EEXIST);
      }
    }
    if (!next) return sys::fail(not_found());
    at = std::move(*next);
  }
  return at;
}

}  // namespace

sys::Result<sys::Path> Target::real_path() const {
  auto folder = parent.real_path();
  if (!folder) return folder;
  return *folder / name;
}

namespace {

// A page path walked up to the folder that holds its last name.
struct Walked {
  Folder base;
  sys::Path relative;
  Step parent;
  std::string name;
};

sys::Result<Walked> walk_to_parent(const fw::AppRef& app, std::string_view page_path,
                                   Create create) {
  auto base = open_document_folder(app);
  if (!base) return tl::unexpected(base.error());
  auto rel = check_page_path(page_path);
  if (!rel) return tl::unexpected(rel.error());
  std::vector<std::string> names = names_of(*rel);
  std::string name = std::move(names.back());
  names.pop_back();
  auto parent = walk(*base, names, create);
  if (!parent) return tl::unexpected(parent.error());
  return Walked{std::move(*base), std::move(*rel), std::move(*parent), std::move(name)};
}

}  // namespace

sys::Result<Target> resolve(const fw::AppRef& app, std::string_view page_path, Create create) {
  auto at = walk_to_parent(app, page_path, create);
  if (!at) return tl::unexpected(at.error());
  if (!at->parent.inside) return sys::fail(bad_path());
  // The target itself may not be a link, wherever it leads; a missing target passes.
  if (auto meta = at->parent.dir.entry(at->name); meta && meta->is_symlink)
    return sys::fail(bad_path());
  Target target{std::move(at->base.path), std::move(at->relative), std::move(at->parent.dir),
                std::move(at->name)};
  return target;
}

sys::Result<sys::Dir> resolve_folder(const fw::AppRef& app, std::string_view page_path) {
  auto at = walk_to_parent(app, page_path, Create::No);
  if (!at) return tl::unexpected(at.error());
  auto folder = step_into(at->parent, at->base.path, at->name);
  if (folder) {
    if (!folder->inside) return sys::fail(bad_path());
    return std::move(folder->dir);
  }
  if (!folder.error().is_os(ENOTDIR)) return sys::fail(not_found());
  // Something that is no folder: outside (or a link) it is "bad path", inside the listing
  // fails with the system's text.
  auto meta = at->parent.dir.entry(at->name);
  if (!at->parent.inside || (meta && meta->is_symlink)) return sys::fail(bad_path());
  return tl::unexpected(folder.error());
}

sys::Result<sys::Dir> open_own_folder(const sys::Dir& parent, const std::string& name) {
  auto dir = parent.open_dir(name, /*follow=*/false);
  if (!dir && dir.error().is_os(ENOENT)) {
    auto made = parent.make_dir(name);
    if (!made && !made.error().is_os(EEXIST)) return tl::unexpected(made.error());
    dir = parent.open_dir(name, /*follow=*/false);
  }
  if (dir) return dir;
  // A link, or a file that is no folder.
  if (dir.error().is_os(ELOOP)) return sys::fail(bad_path());
  if (dir.error().is_os(ENOTDIR)) {
    auto meta = parent.entry(name);
    if (meta && meta->is_symlink) return sys::fail(bad_path());
    return sys::os_error(EEXIST);
  }
  return tl::unexpected(dir.error());
}

}  // namespace docfolder
