#include "framework/app.h"

#include <thread>

#include "framework/acl.h"
#include "framework/call_key.h"
#include "framework/channel.h"
#include "framework/command.h"
#include "framework/pool.h"
#include "sys/error.h"

namespace fw {

namespace {
constexpr std::size_t kBlockingThreads = 64;
}

struct App::Pools {
  ThreadPool workers{std::max(2u, std::thread::hardware_concurrency())};
  ThreadPool blocking{kBlockingThreads};
};

const AppContext& AppRef::config() const {
  return app_->parts_.context;
}
Host& AppRef::host() const {
  return app_->host_;
}
const std::string& AppRef::call_key() const {
  return app_->parts_.call_key;
}
void AppRef::spawn(std::function<void()> task) const {
  app_->pools_->workers.post(std::move(task));
}
void AppRef::spawn_blocking(std::function<void()> job) const {
  app_->pools_->blocking.post(std::move(job));
}

void AppRef::drain() const {
  // A task may queue a blocking job and wait for it, so drain until both are idle at once.
  auto& pools = *app_->pools_;
  while (!pools.workers.idle() || !pools.blocking.idle()) {
    pools.workers.drain();
    pools.blocking.drain();
  }
}

void AppRef::rest_worker(std::chrono::milliseconds d) const {
  app_->pools_->workers.rest(d);
}

void* AppRef::state_ptr(std::type_index type) const {
  for (auto& [t, ptr] : app_->parts_.states) {
    if (t == type) return ptr.get();
  }
  sys::fail_fast(std::string("shared state not registered: ") + type.name());
}

App::App(Assembly parts, Host& host)
    : parts_(std::move(parts)), host_(host), pools_(std::make_shared<Pools>()) {}

void App::handle_call(IncomingCall in) {
  if (in.key != parts_.call_key) {
    in.reply.send(CommandReply::error("invalid call key"));
    return;
  }
  if (auto ok = check_permission(parts_.context, in.name, in.window, in.url); !ok) {
    in.reply.send(CommandReply::error(ok.error()));
    return;
  }
  ReplyChannel reply = in.reply;
  std::string name = in.name;
  CommandCall call{
      std::move(in.name), std::move(in.body), std::move(in.headers), std::move(in.webview), ref(),
      std::move(in.reply)};
  bool handled = parts_.dispatcher && parts_.dispatcher(std::move(call));
  if (!handled) reply.send(CommandReply::error("command " + name + " not found"));
}

void App::start() {
  if (!parts_.setup) return;
  if (auto ok = parts_.setup(ref()); !ok) sys::fail_fast("Failed to setup app: " + ok.error());
}

void App::second_launch(std::vector<std::string> args, std::string cwd) {
  for (auto& c : parts_.components) {
    if (c.on_second_launch) {
      c.on_second_launch(ref(), std::move(args), std::move(cwd));
      return;
    }
  }
}

void App::run_event(RunEvent event) {
  if (run_handler_) run_handler_(ref(), event);
}

Builder::Builder() {
  parts_.call_key = new_call_key();
}

Builder& Builder::plugin(Component component) {
  parts_.components.push_back(std::move(component));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  for (auto& [t, _] : parts_.states) {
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

std::shared_ptr<App> Builder::build(AppContext context, Host& host) {
  parts_.context = std::move(context);
  return std::make_shared<App>(std::move(parts_), host);
}

}  // namespace fw
