// write_piece: one piece of a streamed write into the work file, and the work file's move into
// the target's place after the last piece. The only state between pieces is the
// work file on disk; a refused or failed piece never touches the target.
#include "pdffile/write_protocol.h"

#include "pdffile/folder_errors.h"
#include "sys/dir.h"
#include "sys/fs.h"

namespace pdffile {

sys::Result<std::uint64_t> write_piece(const sys::Dir& folder, const std::string& name,
                                       std::uint64_t offset, bool last,
                                       std::span<const std::uint8_t> body) {
  const std::string work = name + ".part";
  // Offset 0 starts the transfer again and empties an existing work file; a later piece needs
  // the work file, exactly as long as its offset. A link, or a hard link, at the work file's
  // name fails either way, so a write never lands outside through it.
  auto file = folder.open_work(work, /*create=*/offset == 0, /*empty=*/offset == 0);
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
    if (auto moved = folder.rename(work, name); !moved) return tl::unexpected(moved.error());
  }
  return offset + body.size();
}

sys::Result<std::uint64_t> write_piece(const sys::Path& target, std::uint64_t offset, bool last,
                                       std::span<const std::uint8_t> body) {
  auto name = sys::file_name(target);
  auto parent = sys::parent(target);
  if (!name || !parent) return sys::fail(kNotFound);
  auto folder = sys::Dir::open(*parent);
  if (!folder) return tl::unexpected(folder.error());
  return write_piece(*folder, *name, offset, last, body);
}

}  // namespace pdffile
