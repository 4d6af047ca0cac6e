/*
 * Implements the Runtime interface over GtkApplication, with a single State object shared by every
 * method. init must run before run: it registers the bundle identifier on the session bus. If
 * another instance already holds that identifier, init forwards the arguments to it and ends the
 * process; otherwise it checks the display and builds the web context with the program's call key.
 * run drives the GLib loop, whose first command-line signal starts the app, while later ones carry
 * second launches. The window methods look up a WindowEntry by label inside call_on_main, and post
 * and exit queue their work with post_to_main.
 */
#include "framework/gtk/gtk_runtime.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "framework/call_scope.h"
#include "framework/gtk/application.h"
#include "framework/gtk/compat.h"
#include "framework/gtk/main_loop.h"
#include "framework/gtk/state.h"
#include "framework/gtk/web_context.h"
#include "sys/error.h"

namespace fw::gtk {

namespace {

// argv for GApplication, pointing into `args`.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  // The pointers point into the strings of `args`, so `args` must outlive the returned vector, and
  // nothing may write through them.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // A trailing null ends the list, as a C argv must; it is not counted in argc.
  argv.push_back(nullptr);
  return argv;
}

// The first command line is this process's own: the application starts. Every later one was
// handed over by a second launch.
int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& state = *static_cast<State*>(data);
  // `started` tells the process's own first command line apart from those handed over by later
  // launches.
  if (!state.started) {
    state.started = true;
    state.app->start();
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  // The arguments are copied before g_strfreev frees the array they came from.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  // The second launch's folder may be gone or unreadable: then there is none.
  const gchar* cwd = g_application_command_line_get_cwd(line);
  state.app->second_launch(std::move(args), cwd ? cwd : "");
  return 0;
}

tl::unexpected<sys::Error> not_found(const std::string& what, const std::string& label) {
  // For example, ("window", "main") gives the text "window main not found".
  return sys::fail(what + " " + label + " not found");
}

}  // namespace

GtkRuntime::GtkRuntime() : state_(std::make_unique<State>()) {}

GtkRuntime::~GtkRuntime() = default;

sys::Status GtkRuntime::init(App& app, const std::vector<std::string>& args, const std::string&) {
  State& state = *state_;
  state.app = &app;
  state.main_thread = std::this_thread::get_id();
  const std::string& id = app.ref().config().identifier;
  // The identifier is checked before anything is created, so an invalid one fails without a
  // GtkApplication.
  if (!g_application_id_is_valid(id.c_str())) return sys::fail("invalid application id " + id);
  state.gapp = new_application(id.c_str());
  g_signal_connect(state.gapp, "command-line", G_CALLBACK(on_command_line), &state);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(state.gapp), nullptr, &error)) {
    std::string text = error ? error->message : "cannot register the application";
    g_clear_error(&error);
    return sys::fail(std::move(text));
  }
  // Only after a successful register can the application tell whether another process owns the
  // identifier.
  if (g_application_get_is_remote(G_APPLICATION(state.gapp))) {
    // GApplication sends the arguments, unread, and this process's folder to the running
    // instance and waits until it has taken them.
    auto argv = argv_of(args);
    g_application_run(G_APPLICATION(state.gapp), static_cast<int>(args.size()), argv.data());
    // The process ends here, so a second launch never reaches the display check or the web
    // context.
    sys::exit_now(0);
  }
  if (auto failure = display_failure(state.gapp)) return sys::fail(*failure);
  // Without a bus connection the program still runs, but only prints a note.
  if (!g_application_get_dbus_connection(G_APPLICATION(state.gapp))) {
    std::fputs("ordra: no session bus; a second launch will open a second window\n", stderr);
  }

  auto context = new_web_context(state, app.ref().call_key());
  if (!context) return sys::fail(context.error());
  state.context = *context;
  return {};
}

int GtkRuntime::run(App& app) {
  State& state = *state_;
  // GApplication reads the arguments again; this instance's own ones only start it.
  std::vector<std::string> own{"ordra"};
  auto argv = argv_of(own);
  // A session ending asks politely: end the loop, so the exit event still runs.
  auto quit = [](gpointer gapp) -> gboolean {
    g_application_quit(G_APPLICATION(gapp));
    // Keeping the source means a second SIGTERM or SIGINT also asks the loop to quit.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, quit, state.gapp);
  g_unix_signal_add(SIGINT, quit, state.gapp);
  int status = g_application_run(G_APPLICATION(state.gapp), 1, argv.data());
  // The exit event runs after the loop has returned, on both a signal and a call to exit.
  app.run_event(RunEvent::Exit);
  int code = state.exit_code.load();
  // A nonzero code from exit wins; for example, exit(3) gives 3, while exit(0) leaves
  // g_application_run's own status.
  return code != 0 ? code : status;
}

void GtkRuntime::post(std::function<void()> job) {
  // No exception may unwind through the main loop's C frames.
  post_to_main([call = CallScope::current(), job = std::move(job)] { run_guarded(call, job); });
}

void GtkRuntime::exit(int code) {
  // The code is stored before the quit is queued, so run reads it once the loop has ended.
  state_->exit_code = code;
  GtkApplication* gapp = state_->gapp;
  post_to_main([gapp] { g_application_quit(G_APPLICATION(gapp)); });
}

sys::KnownFolders GtkRuntime::known_folders() {
  return sys::read_known_folders();
}

std::optional<std::string> GtkRuntime::window_of_webview(const std::string& webview) {
  // The lambda holds its arguments by reference, which holds only as long as call_on_main is done
  // with it when it returns.
  return call_on_main(*state_, [&]() -> std::optional<std::string> {
    if (WindowEntry* w = state_->by_webview_label(webview)) return w->label;
    return std::nullopt;
  });
}

std::vector<std::string> GtkRuntime::webviews_of_window(const std::string& window) {
  return call_on_main(*state_, [&]() -> std::vector<std::string> {
    // A window holds one web view, so the list has at most one label.
    if (WindowEntry* w = state_->by_label(window)) return {w->webview_label};
    return {};
  });
}

sys::Status GtkRuntime::unminimize(const std::string& window) {
  return call_on_main(*state_, [&]() -> sys::Status {
    WindowEntry* w = state_->by_label(window);
    if (!w) return not_found("window", window);
    gtk_window_deiconify(w->window);
    return {};
  });
}

sys::Status GtkRuntime::show(const std::string& window) {
  return call_on_main(*state_, [&]() -> sys::Status {
    WindowEntry* w = state_->by_label(window);
    if (!w) return not_found("window", window);
    gtk_widget_show(GTK_WIDGET(w->window));
    return {};
  });
}

sys::Status GtkRuntime::set_focus(const std::string& window) {
  return call_on_main(*state_, [&]() -> sys::Status {
    WindowEntry* w = state_->by_label(window);
    if (!w) return not_found("window", window);
    gtk_window_present(w->window);
    // The window is presented first, and then the web view inside it takes keyboard focus.
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  });
}

sys::Result<std::string> GtkRuntime::title(const std::string& window) {
  return call_on_main(*state_, [&]() -> sys::Result<std::string> {
    WindowEntry* w = state_->by_label(window);
    if (!w) return not_found("window", window);
    const gchar* text = gtk_window_get_title(w->window);
    // A window without a title gives an empty string.
    return std::string(text ? text : "");
  });
}

sys::Status GtkRuntime::set_title(const std::string& window, const std::string& title) {
  return call_on_main(*state_, [&]() -> sys::Status {
    WindowEntry* w = state_->by_label(window);
    if (!w) return not_found("window", window);
    gtk_window_set_title(w->window, title.c_str());
    return {};
  });
}

sys::Status GtkRuntime::eval(const std::string& webview, const std::string& script) {
  return call_on_main(*state_, [&]() -> sys::Status {
    WindowEntry* w = state_->by_webview_label(webview);
    if (!w) return not_found("web view", webview);
    // Success only means the web view was found, since nothing from compat::evaluate is checked.
    compat::evaluate(w->view, script.c_str());
    return {};
  });
}

}  // namespace fw::gtk
