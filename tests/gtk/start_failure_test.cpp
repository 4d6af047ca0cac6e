// The real program without a display: the start-up failure path, not GTK's own exit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "headless_client.h"

// The test process's own environment, copied into the child's apart from the display, session and
// home variables.
extern char** environ;

namespace {

// status is the raw wait status from waitpid, and err is everything the child wrote to standard
// error.
struct Outcome {
  int status = 0;
  std::string err;
};

// Runs the program with `extra` added to an environment without any display or session bus.
Outcome run_program(const std::vector<std::string>& extra) {
  ordra::testing::UserFolders user;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
        v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("HOME=") ||
        v.starts_with("XDG_")) {
      continue;
    }
    env.emplace_back(v);
  }
  // The HOME and XDG_ entries were dropped above, so these are the only ones the child sees, all
  // under the test's own folders.
  env.push_back("HOME=" + user.home.string());
  env.push_back("XDG_CONFIG_HOME=" + user.config.string());
  env.push_back("XDG_DATA_HOME=" + user.data.string());
  env.push_back("XDG_RUNTIME_DIR=" + user.home.string());
  // Points the session bus at a socket path under the test home instead of the user's real bus.
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (user.home / "no-bus").string());
  // Extra entries come last, so a case's DISPLAY is the only display variable the child gets.
  for (const auto& e : extra) env.push_back(e);
  std::vector<char*> cenv;
  // cenv points into the strings of env, so env must not change until posix_spawn has returned.
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string program = ORDRA_PROGRAM;
  char* argv[] = {program.data(), nullptr};

  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input and output go to /dev/null, and standard error goes to the pipe. The child
  // closes the read end so that only the parent holds it.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[1]);
  Outcome out;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program;
    ::close(pipe_fds[0]);
    return out;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.err.append(buf, n);
  ::close(pipe_fds[0]);
  ::waitpid(pid, &out.status, 0);
  return out;
}

TEST(StartWithoutDisplay, TakesTheStartFailurePath) {
  struct Case {
    std::vector<std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {{}, "Ordra could not start: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
      {{"DISPLAY=:97531"}, "Ordra could not start: cannot open display :97531\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run_program(c.env);
    // The start failure path must end in SIGABRT, not in a normal exit. Each message is matched at
    // the end of standard error, because other output may come before it.
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.err;
    EXPECT_EQ(WTERMSIG(o.status), SIGABRT) << o.err;
    EXPECT_TRUE(o.err.ends_with(c.message)) << o.err;
  }
}

}  // namespace
