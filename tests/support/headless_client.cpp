/*
 * Test helpers that run the driver as a child process. TempDir and UserFolders build a throwaway
 * home tree. HeadlessClient spawns the driver with that tree as HOME and the XDG folders, and
 * talks to it over two pipes, one JSON object per line. ProgramClient's request(), call(),
 * call_raw() and events() are built only on the virtual send() and read_answer(), so they work for
 * any subclass. finish() closes both pipes and reaps the child; the destructor calls it, so a
 * client going out of scope waits for the driver to exit.
 */
#include "headless_client.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sys/base64.h"

extern char** environ;

namespace ordra::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ordra-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, which is why tmpl.data() is passed and
  // then stored.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, then remove everything.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Every folder gets owner permissions back before remove_all, because a folder a test made
  // read-only would keep its entries. Errors go into ec rather than being thrown, since this runs
  // in a destructor.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Symlinks to folders are skipped so that permissions on targets outside the tree are left
    // alone.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the stream failed, so the result is an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // Only direct entries are listed, not subfolders' contents.
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

UserFolders::UserFolders(bool with_documents) : documents_named(with_documents) {
  home = root.path() / "home";
  config = home / ".config";
  data = home / ".local" / "share";
  documents = home / "Documents";
  downloads = home / "Downloads";
  // Documents is created even when with_documents is false; only its line in user-dirs.dirs is
  // left out.
  for (const auto& p : {config, data, documents, downloads}) fs::create_directories(p);
  std::ofstream dirs(config / "user-dirs.dirs");
  if (with_documents) dirs << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
  dirs << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
}

fs::path headless_program() {
  return ORDRA_HEADLESS;
}

HeadlessClient::HeadlessClient(const UserFolders& folders, Options options)
    : HeadlessClient(folders, std::move(options), headless_program()) {}

HeadlessClient::HeadlessClient(const UserFolders& folders, Options options,
                               const fs::path& program) {
  // to_child becomes the driver's stdin and from_child its stdout; index 0 of each pipe is the
  // read end.
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{program.string()};
  if (options.cwd) {
    argv.push_back("--cwd");
    argv.push_back(options.cwd->string());
  }
  // Program arguments follow a "--", so they are never taken as driver options such as --cwd.
  if (!options.args.empty()) {
    argv.push_back("--");
    for (auto& a : options.args) argv.push_back(a);
  }
  std::vector<std::string> env;
  // The test's own HOME and XDG_ variables are dropped and replaced below. For example, an
  // inherited XDG_DATA_HOME would otherwise send the driver to the real user's data.
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + folders.home.string());
  env.push_back("XDG_CONFIG_HOME=" + folders.config.string());
  env.push_back("XDG_DATA_HOME=" + folders.data.string());
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child also closes its copy of the write end of its own stdin pipe. Otherwise that copy
  // would stay open and the driver would never see end of input after close_input().
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  // posix_spawn does not search PATH, so the program must be a full path.
  int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent's copies of the child's pipe ends are closed first, so the parent later sees end of
  // file when the driver exits.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  in_ = ::fdopen(to_child[1], "w");
  out_ = ::fdopen(from_child[0], "r");
}

HeadlessClient::~HeadlessClient() {
  finish();
}

nlohmann::json ProgramClient::request(const nlohmann::json& req) {
  send(req);
  try {
    return read_answer();
  } catch (const std::runtime_error&) {
    // Only runtime_error is rewrapped to add the request text; JSON parse errors pass through
    // unchanged.
    throw std::runtime_error("driver ended without an answer to " + req.dump());
  }
}

void HeadlessClient::send(const nlohmann::json& req) {
  if (!in_) throw std::runtime_error("driver input already closed");
  std::string line = req.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), in_);
  // The flush puts the line in the pipe at once; otherwise stdio buffering could leave the driver
  // waiting for a request that sits in this process.
  std::fflush(in_);
}

nlohmann::json HeadlessClient::read_answer() {
  if (!out_) throw std::runtime_error("driver already finished");
  std::string answer;
  char buf[65536];
  // fgets stops at the buffer size, so an answer line longer than 65535 bytes arrives in several
  // pieces. The loop keeps appending until a piece ends in a newline.
  while (std::fgets(buf, sizeof buf, out_)) {
    answer += buf;
    if (!answer.empty() && answer.back() == '\n') break;
  }
  // An empty answer means end of file came before any byte of an answer.
  if (answer.empty()) throw std::runtime_error("driver ended without an answer");
  return nlohmann::json::parse(answer);
}

void HeadlessClient::close_input() {
  if (in_) std::fclose(in_);
  in_ = nullptr;
}

nlohmann::json ProgramClient::call(const std::string& name, const nlohmann::json& args,
                                   const nlohmann::json& extra) {
  // The extra keys go in first, so "call" and "args" overwrite any extra keys with the same names.
  nlohmann::json req = extra;
  req["call"] = name;
  req["args"] = args;
  return request(req);
}

nlohmann::json ProgramClient::call_raw(const std::string& name, const std::string& bytes,
                                       const nlohmann::json& headers) {
  // The body travels base64-encoded in "raw"; the headers key is omitted when none are given.
  nlohmann::json req{{"call", name}, {"raw", base64(bytes)}};
  if (!headers.empty()) req["headers"] = headers;
  return request(req);
}

std::vector<nlohmann::json> ProgramClient::events() {
  return request({{"events", true}})["events"].get<std::vector<nlohmann::json>>();
}

std::string HeadlessClient::read_until_end() {
  std::string rest;
  char buf[4096];
  // Reads to end of file whatever the driver still writes, leaving stdin open.
  while (out_) {
    std::size_t n = std::fread(buf, 1, sizeof buf, out_);
    if (n == 0) break;
    rest.append(buf, n);
  }
  return rest;
}

int HeadlessClient::finish() {
  // A pid_ of -1 marks a client already finished, so a second finish(), including the one in the
  // destructor, returns -1.
  if (pid_ < 0) return -1;
  // Closing stdin first gives the driver end of input; waitpid then blocks until it exits.
  if (in_) std::fclose(in_);
  in_ = nullptr;
  if (out_) std::fclose(out_);
  out_ = nullptr;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A driver killed by a signal reports 128 plus the signal number, as shells do; SIGKILL (9)
  // gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string base64(const std::string& bytes) {
  return sys::base64_encode(bytes);
}

std::string unbase64(const std::string& text) {
  // Text that fails to decode gives an empty string rather than an error.
  return sys::base64_decode(text, sys::Base64Check::Lenient).value_or("");
}

}  // namespace ordra::testing
