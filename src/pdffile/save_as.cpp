// ordra_pdf_save_as: runs on a worker of the asynchronous runtime; only the dialog runs on the
// blocking pool, and no lock is held while it is open. Nothing is reserved or registered
// before every step that can fail has passed.
#include "framework/host.h"
#include "pdffile/commands.h"
#include "pdffile/free_copy_path.h"
#include "pdffile/lists.h"
#include "pdffile/opened_file_ref.h"
#include "pdffile/save_name.h"

namespace pdffile {

namespace {

fw::SaveDialog save_dialog(const sys::Path& folder, const std::string& name) {
  fw::SaveDialog dialog;
  dialog.start_folder = folder;
  dialog.file_name = name;
  dialog.filters = {{"PDF", {"pdf"}}};
  return dialog;
}

bool is_registered(Opened& opened, const sys::Path& path) {
  std::lock_guard lock(opened.mutex);
  for (const auto& p : opened.paths) {
    if (sys::paths_equal(p, path)) return true;
  }
  return false;
}

// After the dialog: the chosen path, or none when the user cancelled.
fw::CommandReply finish_save_as(const fw::AppRef& app, const sys::Path& source,
                                const std::string& stem, std::optional<sys::Path> chosen) {
  if (!chosen) return fw::CommandReply::json(nullptr);
  Opened& opened = app.state<Opened>();
  sys::Path path = with_pdf_extension(*chosen);
  // Never the source itself, nor another registered file that is not an own output: such a
  // pick becomes a free copy name in the picked folder.
  bool accepted =
      !sys::paths_equal(path, source) && (!is_registered(opened, path) || is_own_output(app, path));
  if (!accepted) {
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
  // Searched afresh: the registry may have grown while the dialog was open.
  std::uint64_t index = register_opened(opened, {path}).front();
  return fw::CommandReply::json(opened_file_ref(index, std::move(out_name)));
}

}  // namespace

void ordra_pdf_save_as(const fw::AppRef& app, std::optional<std::uint64_t> n,
                       std::optional<std::string> name, fw::ReplyChannel reply) {
  Opened& opened = app.state<Opened>();
  auto source = opened_path(opened, n);
  if (!source) return reply.send(fw::CommandReply::error(source.error()));
  auto folder = parent_folder(*source);
  if (!folder) return reply.send(fw::CommandReply::error(folder.error()));
  auto source_stem = sys::file_stem(*source);
  if (!source_stem) return reply.send(fw::CommandReply::error("no name"));
  std::string stem = sys::lossy_utf8(*source_stem);

  fw::SaveDialog dialog = save_dialog(*folder, default_save_name(name, *folder, stem));
  // The worker is free while the dialog is open.
  app.run_blocking_then([app, dialog = std::move(dialog)] { return app.host().save_file(dialog); },
                        [app, source = std::move(*source), stem = std::move(stem),
                         reply = std::move(reply)](std::optional<sys::Path> chosen) {
                          reply.send(finish_save_as(app, source, stem, std::move(chosen)));
                        });
}

}  // namespace pdffile
