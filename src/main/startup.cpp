#include "main/startup.h"

#include <optional>
#include <utility>

#include "ai/state.h"
#include "aiget/pack_download.h"
#include "main/dispatch.h"
#include "main/pdf_args.h"
#include "main/second_launch.h"
#include "main/window.h"
#include "pdffile/opened.h"
#include "pdffile/work_record.h"
#include "sys/error.h"
#include "update/state.h"

namespace ordra {

int run_program(fw::Runtime& host, Options options, std::vector<std::string> args,
                std::optional<std::string> cwd, WhenBusyAtExit when_busy) {
  fw::Builder builder;
  if (options.env) builder.fs_env(*options.env);
  builder.plugin(fw::single_instance_component(on_second_launch))
      .plugin(fw::opener_component())
      .plugin(fw::dialog_component())
      .plugin(fw::updater_component());

  std::string folder = cwd.value_or("");
  auto startup_pdfs = collect_pdfs(ArgWalk{args, 0, 1, folder});

  builder.manage(std::make_shared<pdffile::Opened>(std::move(startup_pdfs)))
      .manage(std::make_shared<ai::EngineState>())
      .manage(std::make_shared<aiget::PackDownload>())
      .manage(std::make_shared<update::UpdateState>())
      .manage(std::make_shared<aiget::PackSettings>(std::move(options.pack)));
  builder.invoke_handler(dispatch_command).setup(setup).known_folders(std::move(options.folders));

  auto app = builder.build(std::move(options.context), host);
  if (auto built = host.init(*app, args, folder); !built) {
    sys::fail_fast("Ordra could not start: " + built.error().text());
  }
  app->set_run_handler(on_run_event);
  // Before the page can start a write: what a killed run left goes first.
  pdffile::InstanceMark mark = pdffile::sweep_leftovers(app->ref());
  int code = host.run(*app);
  // A split or a dialog may still run on the pools, using the shared states and the
  // program's static objects: then the process ends here, without destroying them.
  if (when_busy == WhenBusyAtExit::EndProcess && !app->ref().idle()) sys::exit_now(code);
  // The process goes on (a test): a task still waiting to start gives up.
  app->ref().end_rests();
  return code;
}

}  // namespace ordra
