// The program ordra-quarry: the application on the GTK/WebKitGTK host.
#include <string>
#include <vector>

#include "framework/gtk/gtk_runtime.h"
#include "main/startup.h"
#include "sys/fs.h"

// An unreadable current folder leaves cwd unset, so relative PDF arguments are then tested as
// written.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::optional<std::string> cwd;
  if (auto dir = sys::current_dir()) cwd = dir->native();
  fw::gtk::GtkRuntime runtime;
  // With EndProcess, jobs still busy when the loop ends make the process exit at once.
  return ordra::run_program(runtime, ordra::compiled_options(), std::move(args), std::move(cwd),
                            ordra::WhenBusyAtExit::EndProcess);
}
