#include "ifcsplit/split_job.h"

#include "ifcsplit/output_lock.h"
#include "ifcsplit/split_steps.h"
#include "sys/fs.h"

namespace ifcsplit {

sys::Result<std::vector<SplitPiece>> run_split_job(sys::Path output_folder, sys::Path input) {
  OutputFolderLock lock(output_folder);
  auto entries = sys::read_dir(output_folder);
  if (!entries) return tl::unexpected(entries.error());
  for (const sys::DirEntry& entry : *entries) {
    if (entry.meta.is_dir || entry.meta.is_symlink) continue;
    // A file that cannot be deleted is left alone; the split replaces what it writes.
    (void)sys::remove_file(output_folder / entry.name);
  }
  return split_ifc_file(input, output_folder, SplitObserver{}, FolderLocking::AlreadyHeld);
}

}  // namespace ifcsplit
