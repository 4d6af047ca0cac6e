/*
 * Prepares and starts a second program that outlives this one. private_work_folder picks an
 * absolute folder from the environment. write_private_executable puts the given bytes into a
 * freshly named owner-only file there. start_detached runs a program in a new session with its
 * standard streams on /dev/null and passes this process's environment on. The open and the write
 * go through the given FsEnv, while the mode change, the removal on failure and the spawn call the
 * system directly.
 */
#include "sys/detached.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "sys/error.h"
#include "sys/fs.h"

extern char** environ;

namespace sys {

namespace {

// An unset or relative value counts as absent, so the caller goes on to the next candidate.
std::optional<Path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return Path(v);
}

}  // namespace

Result<Path> private_work_folder() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime;
  if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache;
  if (auto home = absolute_env("HOME")) return *home / ".cache";
  return fail(Error(ErrorKind::not_found, "no folder for the update package"));
}

Result<Path> write_private_executable(const Path& folder, std::string_view prefix,
                                      std::string_view bytes, FsEnv& env) {
  if (auto made = create_dir_all(folder); !made) return tl::unexpected(made.error());
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string path;
  int fd = -1;
  // Up to 16 names are tried. Only a name clash (EEXIST) moves on to a new name; any other open
  // failure ends the call at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    unsigned char rnd[6];
    if (auto r = random_bytes(rnd, sizeof rnd); !r) return tl::unexpected(r.error());
    path = (folder / std::string(prefix)).native();
    // Each of the 6 random bytes picks one of 36 characters by remainder: byte 200 gives 200 % 36
    // = 20, the letter 'u'.
    for (unsigned char b : rnd) path += kAlphabet[b % 36];
    // Exclusive and never through a link: the file is ours from the first byte.
    auto opened = env.open_at(AT_FDCWD, path.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (opened) {
      fd = *opened;
    } else if (!opened.error().is_os(EEXIST)) {
      return tl::unexpected(opened.error());
    }
  }
  // Sixteen clashes in a row are reported as EEXIST.
  if (fd < 0) return os_error(EEXIST);
  // From here `f` owns the descriptor, so every later return closes it.
  File f(fd, env);
  // The umask may have taken bits away; the owner must be able to run it.
  Status done = ::fchmod(fd, 0700) == 0 ? Status{} : Status(os_error());
  // The close is part of the chain, so an error reported by close also counts as a failed write
  // and removes the file.
  done = done.and_then([&] { return f.write_all(bytes.data(), bytes.size()); }).and_then([&] {
    return f.close();
  });
  if (!done) {
    ::unlink(path.c_str());
    return tl::unexpected(done.error());
  }
  return Path(path);
}

Status start_detached(const Path& program, const std::vector<std::string>& args) {
  // argv[0] is the program path itself, followed by `args`.
  std::vector<std::string> argv_s{program.native()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argv_s, which must stay unchanged until the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // In the child, input is reopened read-only on /dev/null and output and error write-only.
  for (int stream : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&fa, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  // POSIX_SPAWN_SETSID starts the child as leader of a new session, without a controlling
  // terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // glibc reports a failed exec as the result, so success means the program runs.
  int rc = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number instead of setting errno, hence os_error(rc).
  if (rc != 0) return os_error(rc);
  return {};
}

}  // namespace sys
