/*
 * Drives the update at start-up: after a delay it claims the busy flag, checks, and asks the user
 * on the blocking pool; it then downloads, or shows a failure box. The flag taken by begin_task is
 * given back through release on every branch that comes back to this code, including the one after
 * the failure box. The text builders and box helpers are plain functions that the blocking jobs
 * call.
 */
#include "update/prompt.h"

#include <chrono>
#include <thread>

#include "update/status.h"

namespace update {

namespace {

constexpr std::chrono::seconds kStartDelay{8};

void release(const fw::AppRef& app) {
  app.state<UpdateState>().end_task();
}

}  // namespace

std::string question_text(const std::string& name, const std::string& offered,
                          const std::string& running) {
  return name + " " + offered + " is ready. You have " + running +
         ".\n\nThe update downloads now and its progress shows in the window title and the "
         "bottom bar. Then " +
         name + " closes, updates and opens again by itself.\n\nSave your work before you start.";
}

std::string failure_text(const std::string& name, const std::string& error) {
  return "The update did not finish. " + name +
         " keeps working as it is. Try again from the update icon in the bottom bar.\n\n" + error;
}

std::string box_title(const std::string& name) {
  return name + " update";
}

bool ask_update_now(const fw::AppRef& app, const std::string& text, const std::string& title) {
  fw::MessageDialog box;
  box.kind = fw::MessageDialog::Kind::Info;
  box.title = title;
  box.text = text;
  // message answers true for the first button, so the caller gets true for "Update now".
  box.buttons = std::pair<std::string, std::string>{"Update now", "Later"};
  return app.host().message(box);
}

bool show_update_failed(const fw::AppRef& app, const std::string& text, const std::string& title) {
  fw::MessageDialog box;
  box.kind = fw::MessageDialog::Kind::Warning;
  box.title = title;
  box.text = text;
  return app.host().message(box);
}

void update_at_start(fw::AppRef app, FindWindow find_window) {
  // A plain sleep of this worker; drains of the pools do not wait for it. A run that has
  // ended meanwhile (the process stays: a test) cuts it short.
  if (!app.rest_worker(kStartDelay)) return;
  // When begin_task fails, another task holds the flag; returning without release leaves that
  // task's flag alone.
  if (!app.state<UpdateState>().begin_task()) return;  // the page's task runs
  auto offer = check_update(app);
  if (!offer) {
    release(app);
    return;
  }
  const std::string name = display_name(app);
  std::string text = question_text(name, offer->version, app.config().version.text());
  // The boxes wait for the user on the blocking pool; no worker is held meanwhile.
  app.run_blocking_then(
      [app, text, title = box_title(name)] { return ask_update_now(app, text, title); },
      [app, offer = *offer, find_window, name](bool update_now) {
        if (!update_now) {
          release(app);
          return;
        }
        // get_update comes back only after a failure, and the record's error field then holds the
        // text that the failure box shows.
        get_update(app, offer, find_window);
        UpdateStatus after = app.state<UpdateState>().status();
        if (after.state != "error") {
          release(app);
          return;
        }
        app.run_blocking_then(
            [app, text = failure_text(name, after.error), title = box_title(name)] {
              return show_update_failed(app, text, title);
            },
            [app](bool) { release(app); });
      });
}

}  // namespace update
