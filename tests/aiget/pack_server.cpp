#include "pack_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace aiget::testing {

std::filesystem::path pack_files() {
  return ORDRA_TEST_PACK_FILES;
}

PackServer::PackServer(std::filesystem::path files) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string script = ORDRA_TEST_PACK_SERVER;
  std::string files_text = files.string();
  std::string state_text = state_.path().string();
  char python[] = "python3";
  std::vector<char*> argv{python, script.data(), files_text.data(), state_text.data(), nullptr};
  int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start python3");
  FILE* f = fdopen(out[0], "r");
  if (!f || fscanf(f, "%d", &port_) != 1) throw std::runtime_error("no port from the server");
  fclose(f);
  // Every request, the manifest's loopback addresses included, reaches this server.
  std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
  setenv("http_proxy", proxy.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
}

PackServer::~PackServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  unsetenv("http_proxy");
}

std::string PackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PackServer::rules(const nlohmann::json& list) {
  // Written beside and renamed, so the server never reads half a file.
  auto tmp = state_.path() / "rules.json.tmp";
  {
    static int generation = 0;
    std::ofstream(tmp) << nlohmann::json({{"generation", ++generation}, {"rules", list}}).dump();
  }
  std::filesystem::rename(tmp, state_.path() / "rules.json");
}

std::vector<nlohmann::json> PackServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(state_.path() / "log.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::vector<nlohmann::json> PackServer::requests(const std::string& method,
                                                 const std::string& path) const {
  std::vector<nlohmann::json> out;
  for (auto& r : requests()) {
    if (r["method"] == method && r["path"] == path) out.push_back(r);
  }
  return out;
}

}  // namespace aiget::testing
