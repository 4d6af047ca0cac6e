/*
 * Incoming calls pass through handle_call: admit checks the call key first and then the ACL, and
 * only then does the dispatcher get the call, with any refusal or miss answered on the call's own
 * reply channel. AppRef is the handle that commands and setup steps get; it reads the parts a
 * Builder assembled and posts work to two thread pools. Those pools share one pending count, which
 * idle() reads. Builder gathers components, shared states, the dispatcher, setup and filesystem
 * parts, and build moves them into a new App along with a fresh call key.
 */
#include "framework/app.h"

#include <atomic>
#include <thread>

#include "framework/acl.h"
#include "framework/call_key.h"
#include "framework/call_scope.h"
#include "framework/channel.h"
#include "framework/command.h"
#include "framework/pool.h"
#include "sys/error.h"

namespace fw {

namespace {
// The fixed size of the pool behind spawn_blocking, whatever the core count.
constexpr std::size_t kBlockingThreads = 64;
}

struct App::Pools {
  // At least 2 worker threads, even where hardware_concurrency reports 0 or 1.
  ThreadPool workers{std::max(2u, std::thread::hardware_concurrency())};
  ThreadPool blocking{kBlockingThreads};
  // Tasks and jobs queued or running in either pool. A job that spawns another counts it
  // before it ends itself, so the count is 0 only when nothing can start any more.
  std::atomic<std::size_t> pending{0};

  // Each job captures `self`, so Pools stays alive until its last job has run. It also captures
  // the current CallScope, so the job runs under the call that posted it.
  void post(ThreadPool& pool, std::function<void()> job, std::shared_ptr<Pools> self) {
    ++pending;
    try {
      pool.post(
          [call = CallScope::current(), job = std::move(job), self = std::move(self)]() mutable {
            {
              // What the job holds (a call, say) goes with it, before it counts as done.
              auto run = std::move(job);
              run_guarded(call, run);
            }
            --self->pending;
          });
    } catch (...) {
      // Without this undo, a post that throws would leave pending above 0 for good, and idle()
      // would never be true again.
      --pending;
      throw;
    }
  }
};

const AppContext& AppRef::config() const {
  return app_->parts_.context;
}
Host& AppRef::host() const {
  return app_->host_;
}
sys::KnownFolders AppRef::known_folders() const {
  // Folders given to Builder::known_folders take precedence over the host's.
  if (app_->parts_.known_folders) return *app_->parts_.known_folders;
  return app_->host_.known_folders();
}
sys::FsEnv& AppRef::fs_env() const {
  // No null check is made, so Builder::fs_env must have been called before this is used.
  return *app_->parts_.fs_env;
}
const std::string& AppRef::call_key() const {
  return app_->parts_.call_key;
}
void AppRef::spawn(std::function<void()> task) const {
  auto& pools = app_->pools_;
  pools->post(pools->workers, std::move(task), pools);
}
void AppRef::spawn_blocking(std::function<void()> job) const {
  auto& pools = app_->pools_;
  pools->post(pools->blocking, std::move(job), pools);
}

void AppRef::drain() const {
  // A task may queue a blocking job and wait for it, so drain until both are idle at once.
  auto& pools = *app_->pools_;
  while (!pools.workers.idle() || !pools.blocking.idle()) {
    pools.workers.drain();
    pools.blocking.drain();
  }
}

bool AppRef::idle() const {
  // Unlike drain, this reads the shared count, which also covers a job that has been posted but
  // not yet picked up.
  return app_->pools_->pending.load() == 0;
}

bool AppRef::rest_worker(std::chrono::milliseconds d) const {
  return app_->pools_->workers.rest(d);
}

void AppRef::end_rests() const {
  app_->pools_->workers.end_rests();
}

void* AppRef::state_ptr(std::type_index type) const {
  // Linear search. Builder::manage_erased refuses a second entry for the same type, so at most one
  // entry can match, and an unregistered type ends the process.
  for (auto& [t, ptr] : app_->parts_.states) {
    if (t == type) return ptr.get();
  }
  sys::fail_fast(std::string("shared state not registered: ") + type.name());
}

App::App(Assembly parts, Host& host)
    : parts_(std::move(parts)), host_(host), pools_(std::make_shared<Pools>()) {}

sys::Status App::admit(std::string_view key, std::string_view name, std::string_view window,
                       std::string_view url) const {
  // The key is checked before the ACL, so a call with a wrong key never reaches the permission
  // check.
  if (key != parts_.call_key)
    return sys::fail(sys::Error(sys::ErrorKind::refused, "invalid call key"));
  return check_permission(parts_.context, name, window, url);
}

void App::handle_call(IncomingCall in) {
  if (auto ok = admit(in.key, in.name, in.window, in.url); !ok) {
    in.reply.send(CommandReply::error(ok.error()));
    return;
  }
  // Held until the dispatcher returns, so a failure while dispatching answers this call.
  ReplyChannel reply = in.reply;
  run_guarded(reply.weak(), [&] {
    // Copied before in.name is moved, for the "not found" text.
    std::string name = in.name;
    CommandCall call{
        std::move(in.name), std::move(in.body), std::move(in.headers), std::move(in.webview), ref(),
        std::move(in.reply)};
    // Having no dispatcher at all is answered the same way as a dispatcher that returns false.
    bool handled = parts_.dispatcher && parts_.dispatcher(std::move(call));
    if (!handled) reply.send(CommandReply::error("command " + name + " not found"));
  });
}

void App::start() {
  if (!parts_.setup) return;
  // A failing setup step ends the process instead of running the app without it.
  if (auto ok = parts_.setup(ref()); !ok)
    sys::fail_fast("Failed to setup app: " + ok.error().text());
}

void App::second_launch(std::vector<std::string> args, std::string cwd) {
  for (auto& c : parts_.components) {
    if (c.on_second_launch) {
      // Only the first component with a handler gets the arguments; they are moved into it, and
      // the loop stops.
      c.on_second_launch(ref(), std::move(args), std::move(cwd));
      return;
    }
  }
}

void App::run_event(RunEvent event) {
  // Without a run handler, events are dropped.
  if (run_handler_) run_handler_(ref(), event);
}

Builder::Builder() {
  // Each Builder makes its own key, and admit compares every incoming call against it.
  parts_.call_key = new_call_key();
}

Builder& Builder::plugin(Component component) {
  parts_.components.push_back(std::move(component));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  for (auto& [t, _] : parts_.states) {
    // A second registration of the same type ends the process.
    if (t == type) sys::fail_fast(std::string("state registered twice: ") + type.name());
  }
  parts_.states.emplace_back(type, std::move(state));
  return *this;
}

Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  parts_.dispatcher = std::move(dispatcher);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  parts_.setup = std::move(step);
  return *this;
}

Builder& Builder::known_folders(std::optional<sys::KnownFolders> folders) {
  // Passing nullopt falls back to the host's folders.
  parts_.known_folders = std::move(folders);
  return *this;
}

Builder& Builder::fs_env(sys::FsEnv& env) {
  parts_.fs_env = &env;
  return *this;
}

std::shared_ptr<App> Builder::build(AppContext context, Host& host) {
  parts_.context = std::move(context);
  return std::make_shared<App>(std::move(parts_), host);
}

}  // namespace fw
