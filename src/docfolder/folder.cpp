/*
 * Finds the "Ordra" folder under Documents, creates it when missing, and opens it; the open folder
 * is recorded with the path read back from its handle.
 */
#include "docfolder/folder.h"

#include "docfolder/errors.h"
#include "sys/fs.h"

namespace docfolder {

namespace {

constexpr const char* kFolderName = "Ordra";

}  // namespace

sys::Result<sys::Path> document_folder(const fw::AppRef& app) {
  sys::KnownFolders known = app.known_folders();
  // Home stands in when no Documents folder is known; with neither, the call fails.
  const std::optional<sys::Path>& user = known.documents ? known.documents : known.home;
  if (!user) return sys::fail(kNoDocumentsFolder);
  sys::Path folder = *user / kFolderName;
  if (auto made = sys::create_dir_all(folder); !made) return tl::unexpected(made.error());
  // The path is made canonical only after the folder exists, since links resolve only on existing
  // paths.
  return sys::canonical(folder);
}

sys::Result<Folder> open_document_folder(const fw::AppRef& app) {
  auto path = document_folder(app);
  if (!path) return tl::unexpected(path.error());
  auto dir = sys::Dir::open(*path, app.fs_env());
  if (!dir) return tl::unexpected(dir.error());
  // Compared from now on with the handle's own place, not with the name looked up.
  auto real = dir->real_path();
  if (!real) return tl::unexpected(real.error());
  return Folder{std::move(*real), std::move(*dir)};
}

}  // namespace docfolder
