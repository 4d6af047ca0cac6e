/*
 * Opens the input file for reading and passes it to the handle-based split_ifc_file, with
 * FolderLocking::Take. The output folder, with its parents, is created and opened only when that
 * call invokes the open_output lambda. If the input cannot be opened, its error is returned before
 * any folder is made.
 */
#include "ifcsplit/split.h"

#include "ifcsplit/split_on_handles.h"
#include "sys/fs.h"

namespace ifcsplit {

sys::Result<std::vector<SplitPiece>> split_ifc_file(const sys::Path& input,
                                                    const sys::Path& output_folder,
                                                    const SplitObserver& observer,
                                                    const BatchSetup& setup, sys::FsEnv& env) {
  auto file = sys::File::open_read(input, env);
  if (!file) return tl::unexpected(file.error());
  auto open_output = [&]() -> sys::Result<sys::Dir> {
    if (auto made = sys::create_dir_all(output_folder); !made) return tl::unexpected(made.error());
    return sys::Dir::open(output_folder, env);
  };
  return split_ifc_file(*file, open_output, observer, FolderLocking::Take, setup);
}

}  // namespace ifcsplit
