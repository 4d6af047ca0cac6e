/*
 * Test helpers that drive the minisign command-line tool to make key pairs and signatures. It also
 * splits a signature file into lines and joins them back. run_program is the only process
 * launcher: make_key and sign each build an argument list, run it, and read back the files the
 * tool wrote.
 */
#include "signer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "headless_client.h"

extern char** environ;

namespace ordra::testing {

namespace fs = std::filesystem;

int run_program(const std::vector<std::string>& argv) {
  // posix_spawn takes non-const char pointers, so argv is copied into a local vector whose buffers
  // back cargv. The trailing null is the terminator exec-style argument lists need.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int stream : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&fa, stream, "/dev/null", stream ? O_WRONLY : O_RDONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal maps to 128 plus the signal number, so any abnormal end still reads as a
  // nonzero failure to callers.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

KeyPair make_key(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), ""};
  if (run_program({ORDRA_MINISIGN, "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.key.string()}) !=
      0) {
    throw std::runtime_error("minisign -G failed");
  }
  // The key's setting is the base64 of the whole public-key file, read after the tool has written
  // it.
  k.setting = base64(read_file(k.pub));
  return k;
}

std::string sign(const fs::path& key, const fs::path& file, bool legacy,
                 const std::string& trusted_comment) {
  // The signature path is the file path with ".minisig" appended. -x points minisign at it, and
  // its text is read back as the result.
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{ORDRA_MINISIGN, "-S", "-s",         key.string(), "-m",
                                file.string(),  "-x", sig.string(), "-t",         trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

// A final newline produces no empty last element: lines("a\nb\n") gives {"a","b"}, and joined
// gives back "a\nb\n". Text lacking a final newline gains one when joined.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace ordra::testing
