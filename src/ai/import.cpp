#include "ai/import.h"

#include "ai/errors.h"
#include "ai/folder.h"
#include "ai/state.h"
#include "sys/copy_file.h"
#include "sys/fs.h"

namespace ai {

std::string import_dialog_title(const fw::AppRef& app) {
  const auto& name = app.config().product_name;
  return (name ? *name : std::string("Ordra")) + " \u00b7 ai";
}

sys::Status import_ai_folder(const fw::AppRef& app, const sys::Path& own) {
  fw::FolderDialog dialog;
  dialog.title = import_dialog_title(app);
  auto picked = app.host().pick_folder(dialog);
  if (!picked) return {};
  sys::Path source = sys::is_existing_file(*picked / "model.gguf") ? *picked : *picked / "ai";
  if (!is_ai_folder_ready(source)) return sys::fail(errors::kNotTheAiFolder);

  // Its program and libraries in the own folder may be replaced now.
  app.state<EngineState>().stop();
  if (auto made = sys::create_dir_all(own); !made) return tl::unexpected(made.error());
  // Work files of an earlier import that failed or was killed would only take up room.
  sys::remove_stale_copy_work_files(own, app.fs_env());
  auto entries = sys::read_dir(source);
  if (!entries) return tl::unexpected(entries.error());
  for (const auto& entry : *entries) {
    // Sub-folders (the engine folder too) and links are not copied, nor anything but plain
    // files.
    if (!entry.meta.is_file || entry.meta.is_dir || entry.meta.is_symlink) continue;
    auto copied = sys::copy_file_replacing(source / entry.name, own / entry.name, app.fs_env());
    if (!copied) return tl::unexpected(copied.error());
  }
  return {};
}

void ordra_ai_add(const fw::CommandCall& call) {
  auto own = own_ai_folder(call.app);
  if (!own) return call.reject(errors::kNoFolder);
  fw::AppRef app = call.app;
  call.app.run_blocking_then(
      [app, own = std::move(*own)]() -> sys::Result<std::string> {
        if (auto done = import_ai_folder(app, own); !done) return tl::unexpected(done.error());
        // Afresh after the import, over the whole search.
        return serialize_ai_status(ai_status(app));
      },
      [reply = call.reply](sys::Result<std::string> answer) {
        if (!answer) return reply.send(fw::CommandReply::error(std::move(answer.error())));
        reply.send(fw::CommandReply::json_text(std::move(*answer)));
      });
}

}  // namespace ai
