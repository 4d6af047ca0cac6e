// The stand-in download server of the pack tests: the loopback stand-in serving the test pack,
// with its rules given as JSON. Every request of the test process and of the programs it
// starts goes through it: it is named as the HTTP proxy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_stand_in.h"

namespace aiget::testing {

// Where the test pack and the manifest built into the test programs lie.
std::filesystem::path pack_files();

class PackServer {
 public:
  // Serves `files` (default: the test pack); a request for "engine-*.zip" gets engine.zip.
  explicit PackServer(std::filesystem::path files = pack_files());
  ~PackServer();
  PackServer(const PackServer&) = delete;
  PackServer& operator=(const PackServer&) = delete;

  int port() const { return server_.port(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  // Replaces the rules: a list of objects whose keys are the fields of ordra::testing::Rule
  // ("path", "method", "times", "status", "redirect", "length" for the HEAD length text or
  // null, "ignore_range", "cut_after", "serve", "stall" in seconds, "rate", "piece", "extra",
  // "endless").
  void rules(const nlohmann::json& list);
  // The requests so far, oldest first, as {"method", "path", "range"} (range null when none).
  std::vector<nlohmann::json> requests();
  // Requests of one method and path.
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& path);

 private:
  ordra::testing::HttpStandIn server_;
};

}  // namespace aiget::testing
