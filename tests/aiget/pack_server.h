// The stand-in download server (pack_server.py) run by a test: serves the test pack on a free
// loopback port and misbehaves as the test's rules say. Every request of the test process and
// of the programs it starts goes through it: it is named as the HTTP proxy.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_client.h"

namespace aiget::testing {

// Where the test pack and the manifest built into the test programs lie.
std::filesystem::path pack_files();

class PackServer {
 public:
  // Serves `files` (default: the test pack).
  explicit PackServer(std::filesystem::path files = pack_files());
  ~PackServer();
  PackServer(const PackServer&) = delete;
  PackServer& operator=(const PackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Replaces the rules (see pack_server.py).
  void rules(const nlohmann::json& list);
  // The requests so far, oldest first.
  std::vector<nlohmann::json> requests() const;
  // Requests of one method and path.
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& path) const;

 private:
  ordra::testing::TempDir state_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace aiget::testing
