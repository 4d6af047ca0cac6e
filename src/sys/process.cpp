/*
 * Starts a detached child process with posix_spawn and tracks it through a State that every copy
 * of Child shares with a detached watcher thread. The watcher waits for the child's end with
 * WNOWAIT, which leaves it unreaped. It then reaps the child while holding the state's mutex and
 * sets ended. kill() and kill_and_wait() take the same mutex and signal only while ended is false,
 * so a signal reaches the pid only while it still names this child. kill_and_wait() then sleeps on
 * the condition variable until the watcher has reaped.
 */
#include "sys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "sys/error.h"
#include "sys/mutex.h"

// The process environment, copied into the child's by child_environment().
extern char** environ;

namespace sys {

struct Child::State {
  // Written once in spawn() before the watcher thread is started and never changed afterwards, so
  // it is read without the mutex.
  pid_t pid = -1;  // set before the watcher starts
  // Held while the pid is reaped or signalled, so a signal never reaches a reaped pid.
  Mutex mutex;
  CondVar reaped;
  // Set only by reap(); once true, no signal is sent and kill_and_wait() stops waiting.
  bool ended ORDRA_GUARDED_BY(mutex) = false;

  void reap() ORDRA_REQUIRES(mutex) {
    // Retries only when interrupted by a signal; the exit status is discarded.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ended = true;
  }
  void kill_unless_ended() ORDRA_REQUIRES(mutex) {
    if (!ended) ::kill(pid, SIGKILL);
  }
};

namespace {

// The inherited environment with `folder` first on LD_LIBRARY_PATH.
std::vector<std::string> child_environment(const Path& folder) {
  constexpr std::string_view kName = "LD_LIBRARY_PATH=";
  std::vector<std::string> env;
  // Every inherited LD_LIBRARY_PATH entry is dropped from the copy and its value is appended after
  // the folder: with folder /opt/app/lib and LD_LIBRARY_PATH=/usr/lib the child gets
  // LD_LIBRARY_PATH=/opt/app/lib:/usr/lib, and an empty value adds no colon. The merged entry goes
  // last, and it is added even when none was inherited.
  std::string libraries = std::string(kName) + folder.native();
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with(kName)) {
      std::string_view old = entry.substr(kName.size());
      if (!old.empty()) {
        libraries += ':';
        libraries += old;
      }
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back(std::move(libraries));
  return env;
}

// Owns the file actions for one spawn; the destructor releases them on every return path of
// spawn().
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

// Answers the first nonzero error number and skips the remaining steps. The child runs the file
// actions in the order they were added, so descriptor 1 is open on /dev/null before 2 is
// duplicated from it.
int prepare(FileActions& fa, Attributes& at, const SpawnSpec& spec) {
  int rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, 1, 2);
  // Descriptors of other modules may lack close-on-exec: none of them reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc == 0) {
    rc = posix_spawn_file_actions_addchdir_np(&fa.actions, spec.working_folder.c_str());
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) {
    // SETSID gives the child its own session. The empty mask unblocks every signal, and SETSIGDEF
    // resets every signal to its default action, whatever this process blocks or ignores.
    rc = posix_spawnattr_setflags(
        &at.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc == 0) rc = posix_spawnattr_setsigmask(&at.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&at.attr, &all);
  return rc;
}

// Waits for the end without reaping, then reaps under the lock that kill() takes.
void watch(std::shared_ptr<Child::State> state) {
  // WNOWAIT leaves the ended child unreaped, so its pid cannot be reused while a kill() may still
  // be about to use it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  // Reaping and setting ended under the lock means kill_unless_ended() finds either an unreaped
  // pid or ended set, never a reaped pid with ended still false.
  MutexLock lock(state->mutex);
  state->reap();
  state->reaped.notify_all();
}

}  // namespace

Result<Child> Child::spawn(const SpawnSpec& spec) {
  // argv[0] is the program path. The char pointers below point into argv and env, which are not
  // resized afterwards and outlive posix_spawn.
  std::vector<std::string> argv{spec.program.native()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env = child_environment(spec.library_folder);
  std::vector<char*> c_argv, c_env;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);

  FileActions fa;
  Attributes at;
  if (int rc = prepare(fa, at, spec); rc != 0) return os_error(rc);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp, so the program is not looked up on PATH; it answers an error
  // number instead of setting errno.
  int rc = ::posix_spawn(&pid, c_argv[0], &fa.actions, &at.attr, c_argv.data(), c_env.data());
  if (rc != 0) return os_error(rc);

  Child child;
  // The state is created only once a pid exists; the detached watcher holds its own reference, so
  // the state outlives every Child copy.
  child.state_ = std::make_shared<State>();
  child.state_->pid = pid;
  std::thread(watch, child.state_).detach();
  return child;
}

pid_t Child::pid() const {
  // A default-constructed Child has no state: it answers -1 and false, and its kill calls do
  // nothing.
  return state_ ? state_->pid : -1;
}

bool Child::running() const {
  if (!state_) return false;
  MutexLock lock(state_->mutex);
  return !state_->ended;
}

void Child::kill() const {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  state_->kill_unless_ended();
}

void Child::kill_and_wait() const {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  state_->kill_unless_ended();
  while (!state_->ended) state_->reaped.wait(state_->mutex);
}

}  // namespace sys
