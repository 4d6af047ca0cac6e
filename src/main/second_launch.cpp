/*
 * Handles a second launch's forwarded arguments. Their PDFs join the recent list and the opened
 * set, window "main" is brought forward, and the page receives the new indices. On exit, the AI
 * engine state is stopped.
 */
#include "main/second_launch.h"

#include "ai/state.h"
#include "main/pdf_args.h"
#include "main/window.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"

namespace ordra {

std::string pdf_more_script(const std::vector<std::uint64_t>& indices) {
  std::string list;
  for (auto i : indices) {
    if (!list.empty()) list += ',';
    list += std::to_string(i);
  }
  return "window.__ordraPdfMore && window.__ordraPdfMore([" + list + "]);";
}

void on_second_launch(fw::AppRef app, std::vector<std::string> args, std::string cwd) {
  auto pdfs = collect_pdfs(ArgWalk{std::move(args), 0, 1, std::move(cwd)});
  pdffile::add_to_recent_list(app, pdfs);
  auto indices = app.state<pdffile::Opened>().add(std::move(pdfs));
  auto window = main_window(app);
  // Without window "main", the PDFs stay recorded, but nothing is shown or sent to the page.
  if (!window) return;
  // Each step goes on when the one before fails.
  (void)app.host().unminimize(window->window);
  (void)app.host().show(window->window);
  (void)app.host().set_focus(window->window);
  if (!indices.empty()) (void)app.host().eval(window->webview, pdf_more_script(indices));
}

void on_run_event(fw::AppRef app, fw::RunEvent event) {
  if (event == fw::RunEvent::Exit) app.state<ai::EngineState>().stop();
}

}  // namespace ordra
