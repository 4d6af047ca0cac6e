/*
 * Handles the page's update command: it may start update_on_request() on a runtime task, and it
 * always answers the current status record, adjusted for display.
 */
#include "update/command.h"

#include "update/status.h"

namespace update {

fw::CommandReply ordra_update(const fw::AppRef& app, const std::string& action,
                              FindWindow find_window) {
  UpdateState& upd = app.state<UpdateState>();
  // A task starts only for an exact action and when begin_task() accepts; any other action only
  // reads the status.
  bool starts = action == "check" || action == "install";
  if (starts && upd.begin_task()) {
    bool install = action == "install";
    app.spawn([app, install, find_window] { update_on_request(app, install, find_window); });
  }
  UpdateStatus answer = upd.status();
  if (answer.state.empty()) answer.state = "idle";
  // When a start was requested and the record still shows a resting state, the answer says
  // "checking", because the task has not written its own state yet.
  if (starts && (answer.state == "idle" || answer.state == "none" || answer.state == "offline" ||
                 answer.state == "error")) {
    answer.state = "checking";
  }
  answer.current = app.config().version.text();
  return fw::CommandReply::json_text(status_json(answer));
}

void update_on_request(const fw::AppRef& app, bool install, FindWindow find_window) {
  if (auto offer = check_update(app); offer && install) get_update(app, *offer, find_window);
  // end_task() runs whether the check found an offer, found none or failed, which clears the flag
  // for the next request.
  app.state<UpdateState>().end_task();
}

}  // namespace update
