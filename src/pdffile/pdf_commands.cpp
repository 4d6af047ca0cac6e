// The synchronous commands on one opened PDF: ordra_pdf_opened, ordra_pdf_read, ordra_pdf_copy
// and ordra_pdf_reveal. All run on the event-loop thread.
#include <algorithm>

#include "docfolder/files.h"
#include "pdffile/commands.h"
#include "pdffile/free_copy_path.h"
#include "pdffile/lists.h"
#include "pdffile/opened_file_ref.h"
#include "sys/error.h"
#include "sys/fs.h"

namespace pdffile {

namespace {

// One read answers at most 32 MiB, which bounds the memory and the event-loop time it takes.
constexpr std::uint64_t kReadCap = 33'554'432;

constexpr sys::FixedError kNoFolder{sys::ErrorKind::not_found, "no folder"};

fw::CommandReply null_reply() {
  return fw::CommandReply::json(nullptr);
}

fw::CommandReply status_reply(const sys::Status& status) {
  return status ? null_reply() : fw::CommandReply::error(status.error());
}

}  // namespace

fw::CommandReply ordra_pdf_opened(Opened& opened, std::optional<std::uint64_t> n) {
  auto path = opened.path(n);
  if (!path) return null_reply();
  auto meta = sys::metadata(*path);
  if (!meta) return null_reply();
  auto name = sys::file_name(*path);
  if (!name) return null_reply();
  return fw::CommandReply::json(opened_file_info(sys::lossy_utf8(*name), meta->size));
}

fw::CommandReply ordra_pdf_read(const fw::CommandCall& call, Opened& opened,
                                std::optional<std::uint64_t> n, std::uint64_t at,
                                std::uint64_t len) {
  auto path = opened.path(n);
  if (!path) return fw::CommandReply::error(path.error());
  // Never waits on a FIFO or a device; a folder, which opens on Linux, is no readable PDF.
  auto file = docfolder::open_plain_file(call.app.fs_env(), *path);
  if (!file) return fw::CommandReply::error(file.error());
  std::uint64_t left = at < file->meta.size ? file->meta.size - at : 0;
  auto count = static_cast<std::size_t>(std::min({len, left, kReadCap}));
  // The answer's own memory, filled by one exact read.
  fw::Buffer bytes = call.reply.allocate(count);
  if (count > 0) {
    auto got = file->file.read_at(bytes.data(), count, at);
    if (!got) return fw::CommandReply::error(got.error());
    if (*got < count) return fw::CommandReply::error(sys::kShortRead);
  }
  return fw::CommandReply::raw_bytes(std::move(bytes));
}

fw::CommandReply ordra_pdf_copy(const fw::AppRef& app, Opened& opened,
                                std::optional<std::uint64_t> n) {
  auto path = opened.path(n);
  if (!path) return fw::CommandReply::error(path.error());
  // An own output is written in place: the page gets the same index back.
  if (is_own_output(app, *path)) {
    return fw::CommandReply::json(opened_file_ref(n.value_or(0), file_name_string(*path)));
  }
  auto folder = parent_folder(*path);
  if (!folder) return fw::CommandReply::error(folder.error());
  auto stem = sys::file_stem(*path);
  if (!stem) return fw::CommandReply::error(kNoName);
  auto copy = free_copy_path(*folder, sys::lossy_utf8(*stem));
  if (!copy) return fw::CommandReply::error(no_free_name_error());
  // Reserved and registered only now, after every step that can fail.
  append_reserved_output(*copy);
  std::uint64_t index = opened.append(*copy);
  return fw::CommandReply::json(opened_file_ref(index, file_name_string(*copy)));
}

fw::CommandReply ordra_pdf_reveal(const fw::AppRef& app, Opened& opened,
                                  std::optional<std::uint64_t> n) {
  auto path = opened.path(n);
  if (!path) return fw::CommandReply::error(path.error());
  if (auto meta = sys::metadata(*path); meta && !meta->is_dir) {
    return status_reply(app.host().reveal(*path));
  }
  if (auto folder = sys::parent(*path)) {
    if (auto meta = sys::metadata(*folder); meta && meta->is_dir) {
      return status_reply(app.host().open_path(sys::Path(sys::path_text(*folder))));
    }
  }
  return fw::CommandReply::error(kNoFolder);
}

}  // namespace pdffile
