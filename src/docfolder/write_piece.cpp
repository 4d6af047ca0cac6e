// write_piece: one piece of a streamed write into the work file, and the work file's move into
// the target's place after the last piece. The only state between pieces is the
// work file on disk; a refused or failed piece never touches the target.
#include "docfolder/write_protocol.h"

#include <cerrno>

#include "docfolder/errors.h"
#include "sys/dir.h"
#include "sys/error.h"
#include "sys/fs.h"

namespace docfolder {

namespace {

// Offset 0 with a starting step: the step sees the work file before it is emptied, and a new
// work file is made without a name and named only after the step, so a kill or a failure in
// between leaves nothing the step does not know of.
sys::Result<sys::File> start_work_file(const sys::Dir& folder, const std::string& work,
                                       const WorkSteps& steps) {
  auto file = folder.open_work(work, /*create=*/false, /*empty=*/false);
  if (file) {
    if (auto started = steps.starting(*file); !started) return tl::unexpected(started.error());
    auto length = file->size();
    if (!length) return tl::unexpected(length.error());
    if (*length > 0) {
      if (auto cut = file->truncate(0); !cut) return tl::unexpected(cut.error());
    }
    return file;
  }
  if (!file.error().is_os(ENOENT)) return file;
  auto unnamed = folder.open_unnamed();
  if (!unnamed) {
    // Only a file system that cannot make unnamed files takes the named way.
    const sys::Error& e = unnamed.error();
    if (!e.is_os(EOPNOTSUPP) && !e.is_os(EISDIR)) return unnamed;
    auto named = folder.open_work(work, /*create=*/true, /*empty=*/true);
    if (!named) return named;
    if (auto started = steps.starting(*named); !started) {
      (void)folder.remove_file(work);
      return tl::unexpected(started.error());
    }
    return named;
  }
  if (auto started = steps.starting(*unnamed); !started) return tl::unexpected(started.error());
  if (auto linked = folder.link_as(*unnamed, work); !linked) return tl::unexpected(linked.error());
  return unnamed;
}

}  // namespace

std::string work_file_name(std::string_view name) {
  std::string work(name);
  work += kWorkFileSuffix;
  return work;
}

sys::Result<std::uint64_t> write_piece(const sys::Dir& folder, const std::string& name,
                                       std::uint64_t offset, bool last,
                                       std::span<const std::uint8_t> body, const WorkSteps& steps) {
  const std::string work = work_file_name(name);
  // Offset 0 starts the transfer again and empties an existing work file; a later piece needs
  // the work file, exactly as long as its offset. A link, or a hard link, at the work file's
  // name fails either way, so a write never lands outside through it.
  auto file = offset == 0 && steps.starting
                  ? start_work_file(folder, work, steps)
                  : folder.open_work(work, /*create=*/offset == 0, /*empty=*/offset == 0);
  if (!file) return tl::unexpected(file.error());
  if (offset > 0) {
    auto length = file->size();
    if (!length) return tl::unexpected(length.error());
    if (*length != offset) return sys::fail(kOffsetMismatch);
  }
  // One write call straight from the body, also for an empty body.
  if (auto written = file->write_at(body.data(), body.size(), offset); !written) {
    return tl::unexpected(written.error());
  }
  if (last) {
    // The data reaches the disk before the name changes, so the target is either the old file
    // or the whole new one.
    if (auto synced = file->sync_data(); !synced) return tl::unexpected(synced.error());
    (void)file->close();  // its data is on disk; a close failure changes nothing
    if (steps.moving) steps.moving();
    if (auto moved = folder.rename(work, name); !moved) return tl::unexpected(moved.error());
  }
  return offset + body.size();
}

sys::Result<std::uint64_t> write_piece(sys::FsEnv& env, const sys::Path& target,
                                       std::uint64_t offset, bool last,
                                       std::span<const std::uint8_t> body, const WorkSteps& steps) {
  auto name = sys::file_name(target);
  auto parent = sys::parent(target);
  if (!name || !parent) return sys::fail(not_found());
  auto folder = sys::Dir::open(*parent, env);
  if (!folder) return tl::unexpected(folder.error());
  return write_piece(*folder, *name, offset, last, body, steps);
}

}  // namespace docfolder
