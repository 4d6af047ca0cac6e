/*
 * Stands in for the GTK host in tests: windows live in a map by label, each visible action is
 * recorded as a JSON event for take_events, and dialogs take their answers from a queue filled by
 * queue_dialog_answers. Posted jobs run only when the test calls run_pending or run_until, on the
 * test's own thread. One mutex guards windows, events, answers, jobs and the exit code; record()
 * and window() take it themselves, so the methods that use them call them outside their own lock.
 * run calls App::start, the optional loop, then the Exit event.
 */
#include "framework/testing/headless_host.h"

#include <chrono>

#include "framework/call_scope.h"
#include "sys/fs.h"

namespace fw::testing {

namespace {
constexpr sys::FixedError kNoWindow{sys::ErrorKind::not_found, "window not found"};
constexpr sys::FixedError kNoWebView{sys::ErrorKind::not_found, "web view not found"};
constexpr sys::FixedError kMissing{sys::ErrorKind::not_found, "path doesn't exist"};
const char* kind_name(MessageDialog::Kind k) {
  return k == MessageDialog::Kind::Warning ? "warning" : "info";
}
}  // namespace

sys::Status HeadlessHost::init(App&, const std::vector<std::string>&, const std::string&) {
  return {};
}

// With no loop_ set, nothing posted runs here; the answer is 0 unless exit() was called.
int HeadlessHost::run(App& app) {
  app.start();
  if (loop_) loop_(app);
  app.run_event(RunEvent::Exit);
  return exit_code().value_or(0);
}

void HeadlessHost::record(OrderedJson event) {
  sys::MutexLock lock(mutex_);
  events_.push_back(std::move(event));
}

sys::Status HeadlessHost::build_window(WindowSpec spec) {
  sys::MutexLock lock(mutex_);
  // A second window with a taken label fails with the same error as the GTK host's.
  if (windows_.count(spec.label))
    return sys::fail(
        sys::Error(sys::ErrorKind::already_exists, "a window labelled " + spec.label + " exists"));
  std::string label = spec.label;
  std::string title = spec.title;
  // The title starts as the spec's and is changed only by set_title.
  windows_[label] = Window{std::move(spec), std::move(title)};
  return {};
}

std::optional<std::string> HeadlessHost::window_of_webview(const std::string& webview) {
  sys::MutexLock lock(mutex_);
  for (auto& [label, w] : windows_) {
    if (w.spec.webview_label == webview) return label;
  }
  return std::nullopt;
}

std::vector<std::string> HeadlessHost::webviews_of_window(const std::string& window) {
  sys::MutexLock lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return {};
  // A headless window has exactly one web view, the one its spec names.
  return {it->second.spec.webview_label};
}

sys::Status HeadlessHost::unminimize(const std::string& window) {
  if (!this->window(window)) return sys::fail(kNoWindow);
  record({{"window", "unminimize"}});
  return {};
}

sys::Status HeadlessHost::show(const std::string& window) {
  if (!this->window(window)) return sys::fail(kNoWindow);
  record({{"window", "show"}});
  return {};
}

sys::Status HeadlessHost::set_focus(const std::string& window) {
  if (!this->window(window)) return sys::fail(kNoWindow);
  record({{"window", "focus"}});
  return {};
}

sys::Result<std::string> HeadlessHost::title(const std::string& window) {
  sys::MutexLock lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return sys::fail(kNoWindow);
  return it->second.title;
}

sys::Status HeadlessHost::set_title(const std::string& window, const std::string& title) {
  {
    sys::MutexLock lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return sys::fail(kNoWindow);
    it->second.title = title;
  }
  // Recorded after the lock's scope ends, because record takes the same mutex.
  record({{"title", title}});
  return {};
}

sys::Status HeadlessHost::eval(const std::string& webview, const std::string& script) {
  // The script is only recorded, never run.
  if (!window_of_webview(webview)) return sys::fail(kNoWebView);
  record({{"eval", script}});
  return {};
}

// Answers are used in the order queued, one for each dialog shown.
std::optional<HeadlessHost::DialogAnswer> HeadlessHost::next_answer() {
  sys::MutexLock lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

std::optional<sys::Path> HeadlessHost::save_file(const SaveDialog& dialog) {
  OrderedJson e{{"dialog", "save_file"}};
  e["title"] = dialog.title.value_or("");
  e["text"] = dialog.file_name.value_or("");
  if (dialog.start_folder) e["folder"] = dialog.start_folder->native();
  record(std::move(e));
  auto a = next_answer();
  // Only a string answer picks a path; a bool answer or an empty queue reads as cancelled.
  if (a && std::holds_alternative<std::string>(*a)) return sys::Path(std::get<std::string>(*a));
  return std::nullopt;
}

std::optional<sys::Path> HeadlessHost::pick_folder(const FolderDialog& dialog) {
  record({{"dialog", "pick_folder"}, {"title", dialog.title.value_or("")}, {"text", ""}});
  auto a = next_answer();
  if (a && std::holds_alternative<std::string>(*a)) return sys::Path(std::get<std::string>(*a));
  return std::nullopt;
}

bool HeadlessHost::message(const MessageDialog& dialog) {
  OrderedJson e{{"dialog", kind_name(dialog.kind)}, {"title", dialog.title}, {"text", dialog.text}};
  if (dialog.buttons) e["buttons"] = {dialog.buttons->first, dialog.buttons->second};
  record(std::move(e));
  auto a = next_answer();
  // True only for a queued true; an empty queue answers false.
  return a && std::holds_alternative<bool>(*a) && std::get<bool>(*a);
}

sys::Status HeadlessHost::open_url(const std::string& url) {
  record({{"opener", "open_url"}, {"target", url}});
  return {};
}

sys::Status HeadlessHost::open_path(const sys::Path& path) {
  if (!sys::exists(path)) return sys::fail(kMissing);
  record({{"opener", "open_path"}, {"target", path.native()}});
  return {};
}

sys::Status HeadlessHost::reveal(const sys::Path& path) {
  if (!sys::exists(path)) return sys::fail(kMissing);
  record({{"opener", "reveal"}, {"target", path.native()}});
  return {};
}

sys::KnownFolders HeadlessHost::known_folders() {
  return sys::read_known_folders();
}

void HeadlessHost::post(std::function<void()> job) {
  // The posting thread's call scope travels with the job, so run_guarded runs it inside that call.
  auto guarded = [call = CallScope::current(), job = std::move(job)] { run_guarded(call, job); };
  {
    sys::MutexLock lock(mutex_);
    jobs_.push_back(std::move(guarded));
  }
  wake_.notify_all();
}

void HeadlessHost::exit(int code) {
  sys::MutexLock lock(mutex_);
  // Only stores the code; run answers it once the loop returns.
  exit_code_ = code;
}

void HeadlessHost::queue_dialog_answers(std::vector<DialogAnswer> answers) {
  sys::MutexLock lock(mutex_);
  for (auto& a : answers) answers_.push_back(std::move(a));
}

std::vector<OrderedJson> HeadlessHost::take_events() {
  sys::MutexLock lock(mutex_);
  return std::exchange(events_, {});
}

std::size_t HeadlessHost::run_pending() {
  std::size_t n = 0;
  while (true) {
    std::function<void()> job;
    {
      sys::MutexLock lock(mutex_);
      if (jobs_.empty()) return n;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run outside the lock, so a job may post more; those run in this same pass and are counted in
    // n.
    job();
    ++n;
  }
}

// After each round of jobs, done is checked, then the thread waits up to 20 ms for a new job, so
// conditions set by other threads are seen within about that time.
void HeadlessHost::run_until(const std::function<bool()>& done) {
  while (true) {
    run_pending();
    if (done()) return;
    sys::MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (jobs_.empty() && wake_.wait_until(mutex_, deadline) == std::cv_status::no_timeout) {
    }
  }
}

std::optional<HeadlessHost::Window> HeadlessHost::window(const std::string& label) {
  sys::MutexLock lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy is returned so the caller holds no lock while using it.
  return it->second;
}

std::optional<int> HeadlessHost::exit_code() {
  sys::MutexLock lock(mutex_);
  return exit_code_;
}

}  // namespace fw::testing
