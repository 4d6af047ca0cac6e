// The running application and AppRef, the cheap handle that every command, task, handler and
// blocking job gets. Builder assembles it in the program's start-up order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/config.h"
#include "framework/host.h"
#include "sys/fs_env.h"
#include "sys/result.h"

namespace fw {

class App;
struct CommandCall;

// Run events of the event loop that the exit handler receives.
enum class RunEvent { Ready, ExitRequested, Exit };

class AppRef {
 public:
  AppRef() = default;
  explicit AppRef(std::shared_ptr<App> app) : app_(std::move(app)) {}

  explicit operator bool() const { return app_ != nullptr; }

  const AppContext& config() const;
  // A shared state registered at start-up; a missing one is a broken assumption (fail-fast).
  template <typename T>
  T& state() const {
    return *static_cast<T*>(state_ptr(typeid(T)));
  }
  Host& host() const;
  // The user's folders: the ones handed to the builder, else what the host reads now.
  sys::KnownFolders known_folders() const;
  // The file-system environment every file and folder of the run is opened with.
  sys::FsEnv& fs_env() const;
  const std::string& call_key() const;

  // A task on the asynchronous runtime's workers; nothing waits for it. Tasks and jobs
  // inherit the call that the spawning thread works for: a failure escaping them answers
  // that call with "internal error: <what>" (see call_scope.h).
  void spawn(std::function<void()> task) const;
  // A job on the blocking pool; nothing waits for it.
  void spawn_blocking(std::function<void()> job) const;

  // Runs `job` on the blocking pool, then `then(result)` on a runtime worker. Nothing waits
  // for the job: the worker that asked is free at once.
  template <typename F, typename K>
  void run_blocking_then(F job, K then) const {
    using R = std::invoke_result_t<F&>;
    // std::function needs copyable callables; the parts may be move-only.
    auto parts = std::make_shared<std::pair<F, K>>(std::move(job), std::move(then));
    AppRef self = *this;
    spawn_blocking([self, parts] {
      auto result = std::make_shared<R>(parts->first());
      self.spawn([parts, result] { parts->second(std::move(*result)); });
    });
  }

  // Waits until the worker and blocking pools are idle (tests and the headless driver).
  void drain() const;
  // No task or blocking job is queued or running.
  bool idle() const;
  // Sleeps the calling runtime worker; drain() does not wait for the sleep (call from a
  // worker only). False when end_rests() cut it short.
  [[nodiscard]] bool rest_worker(std::chrono::milliseconds d) const;
  // Ends every rest now and every later one at once: the run is over, and a caller that
  // keeps the process (a test) waits only for work that is under way.
  void end_rests() const;

 private:
  void* state_ptr(std::type_index type) const;
  std::shared_ptr<App> app_;
};

// A framework component (plugin) as registered by the program.
struct Component {
  std::string name;
  // Injected into every page by the host.
  std::string page_script;
  // Single instance only: called on the event-loop thread with a second launch's arguments
  // (the first is the program path) and working folder.
  std::function<void(AppRef, std::vector<std::string>, std::string)> on_second_launch;
};

Component single_instance_component(
    std::function<void(AppRef, std::vector<std::string>, std::string)> on_second_launch);
Component opener_component();
Component dialog_component();
Component updater_component();

using Dispatcher = std::function<bool(CommandCall)>;
using SetupStep = std::function<sys::Status(AppRef)>;
using RunHandler = std::function<void(AppRef, RunEvent)>;

// One call as it arrives from a page, before any check.
struct IncomingCall;

class App : public std::enable_shared_from_this<App> {
 public:
  struct Assembly {
    std::vector<Component> components;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
    Dispatcher dispatcher;
    SetupStep setup;
    std::string call_key;
    AppContext context;
    std::optional<sys::KnownFolders> known_folders;
    sys::FsEnv* fs_env = &sys::FsEnv::real();
  };
  App(Assembly parts, Host& host);

  AppRef ref() { return AppRef(shared_from_this()); }
  const std::vector<Component>& components() const { return parts_.components; }

  // Host entry points, all on the event-loop thread.
  // Checks the call key and the permission set, then hands the call to the dispatcher;
  // every call ends in exactly one answer.
  void handle_call(IncomingCall call);
  // The call key and the permission check alone, from what a call says of its caller; a host
  // runs it before it reads or copies anything of the body.
  sys::Status admit(std::string_view key, std::string_view name, std::string_view window,
                    std::string_view url) const;
  // The setup step; its failure ends the process ("Failed to setup app: ...").
  void start();
  void second_launch(std::vector<std::string> args, std::string cwd);
  void run_event(RunEvent event);
  void set_run_handler(RunHandler handler) { run_handler_ = std::move(handler); }

 private:
  friend class AppRef;
  struct Pools;

  Assembly parts_;
  Host& host_;
  RunHandler run_handler_;
  std::shared_ptr<Pools> pools_;
};

class Builder {
 public:
  // Draws the per-launch call key.
  Builder();

  Builder& plugin(Component component);
  // Registers a shared state, at most once per type.
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  Builder& invoke_handler(Dispatcher dispatcher);
  Builder& setup(SetupStep step);
  // The user's folders for the run; none: the host's.
  Builder& known_folders(std::optional<sys::KnownFolders> folders);
  // The file-system environment of the run; without one, the real one. It must outlive the app.
  Builder& fs_env(sys::FsEnv& env);

  const std::string& call_key() const { return parts_.call_key; }
  // Creates the application on `host` with the context.
  std::shared_ptr<App> build(AppContext context, Host& host);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  App::Assembly parts_;
};

}  // namespace fw
