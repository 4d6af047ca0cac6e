// The document folder and the resolver of page paths. The folder is a boundary:
// a page path may lead through links only where they stay inside it, and creating folders for
// a write never makes anything outside it.
#include "pdffile/document_folder.h"

#include <cerrno>
#include <vector>

#include "pdffile/folder_errors.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/fs_nofollow.h"

namespace pdffile {

namespace {

constexpr const char* kFolderName = "Ordra";

// Makes the missing folders of `parent` (non-canonical, inside `base`) below its nearest
// existing folder, after checking that this folder, links resolved, lies inside `base`.
sys::Status create_parent_inside(const sys::Path& base, const sys::Path& parent) {
  // The nearest folder at or above parent that exists (links followed), at the latest base.
  sys::Path probe = parent;
  std::vector<std::string> missing;
  while (!sys::exists(probe) && !sys::paths_equal(probe, base)) {
    auto name = sys::file_name(probe);
    auto up = sys::parent(probe);
    if (!name || !up) return sys::fail(kBadPath);
    missing.push_back(std::move(*name));
    probe = std::move(*up);
  }
  auto canon = sys::canonical(probe);
  if (!canon) return sys::fail(kNotFound);
  if (!sys::is_within(*canon, base)) return sys::fail(kBadPath);
  if (missing.empty()) {
    // parent exists; as a file it cannot be made a folder.
    auto meta = sys::metadata(probe);
    if (meta && !meta->is_dir) return sys::os_error(EEXIST);
    return {};
  }
  // Made one name at a time below the canonical folder just checked, so no link in the
  // non-canonical path can steer the new folders elsewhere.
  sys::Path at = std::move(*canon);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    at /= *it;
    if (auto made = sys::make_dir(at); !made) {
      // Another program made it meanwhile: fine when it is a real folder, not a link.
      auto meta = sys::symlink_metadata(at);
      if (!meta || !meta->is_dir) return made;
    }
  }
  return {};
}

}  // namespace

sys::Result<sys::Path> document_folder(const fw::AppRef& app) {
  sys::KnownFolders known = app.host().known_folders();
  const std::optional<sys::Path>& user = known.documents ? known.documents : known.home;
  if (!user) return sys::fail(kNoDocumentsFolder);
  sys::Path folder = *user / kFolderName;
  if (auto made = sys::create_dir_all(folder); !made) return tl::unexpected(made.error());
  return sys::canonical(folder);
}

sys::Result<sys::Path> resolve_in_document_folder(const fw::AppRef& app, std::string_view page_path,
                                                  bool create) {
  auto base = document_folder(app);
  if (!base) return base;
  auto rel = check_page_path(page_path);
  if (!rel) return rel;
  sys::Path target = *base / *rel;
  auto parent = sys::parent(target);
  if (!parent) return sys::fail(kBadPath);
  if (create) {
    if (auto made = create_parent_inside(*base, *parent); !made) {
      return tl::unexpected(made.error());
    }
  }
  // Without create, a missing parent folder is "not found".
  auto canon_parent = sys::canonical(*parent);
  if (!canon_parent) return sys::fail(kNotFound);
  // Refuses a page path that leads out through a link anywhere above the target.
  if (!sys::is_within(*canon_parent, *base)) return sys::fail(kBadPath);
  // The target itself may not be a link, wherever it leads; a missing target passes.
  if (auto meta = sys::symlink_metadata(target); meta && meta->is_symlink) {
    return sys::fail(kBadPath);
  }
  return target;
}

}  // namespace pdffile
