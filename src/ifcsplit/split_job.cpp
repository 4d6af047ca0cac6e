/*
 * Runs the split command's blocking work on two open handles. Under the output folder's lock, it
 * deletes the folder's plain files and then passes both handles to the handle-based split, saying
 * the lock is already held. The path overload first opens both with `env`, so an open failure
 * returns before anything is deleted.
 */
#include "ifcsplit/split_job.h"

#include "ifcsplit/split_on_handles.h"
#include "ifcsplit/write/output_lock.h"

namespace ifcsplit {

sys::Result<std::vector<SplitPiece>> run_split_job(sys::Dir output_folder, sys::File input) {
  // The lock is taken before listing, so the deletion and the whole split fall under one hold of
  // it.
  OutputFolderLock lock(output_folder);
  auto entries = output_folder.list();
  if (!entries) return tl::unexpected(entries.error());
  for (const sys::DirEntry& entry : *entries) {
    if (entry.meta.is_dir || entry.meta.is_symlink) continue;
    // A file that cannot be deleted is left alone; the split replaces what it writes.
    (void)output_folder.remove_file(entry.name);
  }
  auto same_folder = [&]() { return output_folder.duplicate(); };
  return split_ifc_file(input, same_folder, SplitObserver{}, FolderLocking::AlreadyHeld);
}

sys::Result<std::vector<SplitPiece>> run_split_job(sys::Path output_folder, sys::Path input,
                                                   sys::FsEnv& env) {
  auto folder = sys::Dir::open(output_folder, env);
  if (!folder) return tl::unexpected(folder.error());
  auto file = sys::File::open_read(input, env);
  if (!file) return tl::unexpected(file.error());
  return run_split_job(std::move(*folder), std::move(*file));
}

}  // namespace ifcsplit
