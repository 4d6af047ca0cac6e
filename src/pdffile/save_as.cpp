// ordra_pdf_save_as: checks on a worker of the asynchronous runtime; the dialog runs on the
// blocking pool without holding the worker, and no lock is held while it is open. Nothing is
// reserved or registered before every step that can fail has passed.
#include <utility>

#include "framework/host.h"
#include "pdffile/commands.h"
#include "pdffile/free_copy_path.h"
#include "pdffile/lists.h"
#include "pdffile/opened_file_ref.h"
#include "pdffile/save_name.h"
#include "sys/fs.h"

namespace pdffile {

namespace {

// A picked path is written as it is unless it is the source or another registered file that
// is not an own output; those become a free copy name.
bool is_written_as_picked(const fw::AppRef& app, Opened& opened, const sys::Path& source,
                          const sys::Path& path) {
  return !sys::paths_equal(path, source) && (!opened.contains(path) || is_own_output(app, path));
}

// The file chooser's own overwrite question, for the name the ".pdf" rule made.
fw::MessageDialog overwrite_question(const sys::Path& path) {
  fw::MessageDialog question;
  question.kind = fw::MessageDialog::Kind::Warning;
  question.title = "A file named \u201c" + file_name_string(path) +
                   "\u201d already exists.  Do you want to replace it?";
  auto folder = sys::parent(path);
  question.text = "The file already exists in \u201c" +
                  (folder ? file_name_string(*folder) : std::string()) +
                  "\u201d.  Replacing it will overwrite its contents.";
  question.buttons = std::make_pair(std::string("Replace"), std::string("Cancel"));
  return question;
}

// The blocking job: the path the user confirmed, or none when the user cancels. The dialog
// asked about the picked name; when the ".pdf" rule makes it the name of an existing file
// that would be replaced, that replacement is asked about too, and a "no" shows the dialog
// again.
std::optional<sys::Path> ask_save_path(const fw::AppRef& app, const sys::Path& source,
                                       fw::SaveDialog dialog) {
  Opened& opened = app.state<Opened>();
  while (true) {
    auto chosen = app.host().save_file(dialog);
    if (!chosen) return std::nullopt;
    sys::Path path = with_pdf_extension(*chosen);
    if (path == *chosen || !sys::symlink_metadata(path) ||
        !is_written_as_picked(app, opened, source, path)) {
      return path;
    }
    if (app.host().message(overwrite_question(path))) return path;
    dialog.start_folder = sys::parent(path);
    dialog.file_name = file_name_string(path);
  }
}

fw::CommandReply finish_save_as(const fw::AppRef& app, const sys::Path& source,
                                const std::string& stem, std::optional<sys::Path> chosen) {
  if (!chosen) return fw::CommandReply::json(nullptr);
  Opened& opened = app.state<Opened>();
  sys::Path path = std::move(*chosen);
  // Checked afresh: the registry may have grown while the dialog was open.
  if (!is_written_as_picked(app, opened, source, path)) {
    auto picked_stem = sys::file_stem(path);
    std::string copy_stem = picked_stem ? sys::lossy_utf8(*picked_stem) : stem;
    auto picked_folder = parent_folder(path);
    if (!picked_folder) return fw::CommandReply::error(picked_folder.error());
    auto copy = free_copy_path(*picked_folder, copy_stem);
    if (!copy) return fw::CommandReply::error(no_free_name_error());
    path = std::move(*copy);
  }

  std::string out_name = file_name_string(path);
  append_reserved_output(path);
  std::uint64_t index = opened.add({path}).front();
  return fw::CommandReply::json(opened_file_ref(index, std::move(out_name)));
}

}  // namespace

void ordra_pdf_save_as(const fw::AppRef& app, std::optional<std::uint64_t> n,
                       std::optional<std::string> name, fw::ReplyChannel reply) {
  Opened& opened = app.state<Opened>();
  auto source = opened.path(n);
  if (!source) return reply.send(fw::CommandReply::error(source.error()));
  auto folder = parent_folder(*source);
  if (!folder) return reply.send(fw::CommandReply::error(folder.error()));
  auto source_stem = sys::file_stem(*source);
  if (!source_stem) return reply.send(fw::CommandReply::error(kNoName));
  std::string stem = sys::lossy_utf8(*source_stem);

  fw::SaveDialog dialog;
  dialog.start_folder = *folder;
  dialog.file_name = default_save_name(name, *folder, stem);
  dialog.filters = {{"PDF", {"pdf"}}};
  app.run_blocking_then(
      [app, source = *source, dialog = std::move(dialog)]() {
        return ask_save_path(app, source, dialog);
      },
      [app, reply, source = *source, stem](std::optional<sys::Path> chosen) {
        reply.send(finish_save_as(app, source, stem, std::move(chosen)));
      });
}

}  // namespace pdffile
