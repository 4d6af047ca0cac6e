#include "docfolder/files.h"

#include "docfolder/errors.h"

namespace docfolder {

namespace {

sys::Result<OpenFile> checked(sys::Result<sys::File> file) {
  if (!file) return sys::fail(not_found());
  auto meta = file->stat();
  if (!meta) return tl::unexpected(meta.error());
  // A folder opens on Linux but is no file to read. A FIFO or a device opened without
  // waiting and shows size 0, so nothing is ever read from it.
  if (meta->is_dir) return sys::fail(not_found());
  return OpenFile{std::move(*file), *meta};
}

}  // namespace

sys::Result<OpenFile> open_plain_file(const sys::Dir& folder, const std::string& name) {
  return checked(folder.open_read(name));
}

sys::Result<OpenFile> open_plain_file(sys::FsEnv& env, const sys::Path& path) {
  return checked(sys::File::open_read(path, env));
}

}  // namespace docfolder
