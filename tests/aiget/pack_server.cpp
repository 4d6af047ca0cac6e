/*
 * Turns JSON rule lists into ordra::testing::Rule values for a loopback HTTP server and reports
 * the requests it saw as JSON. The constructor names the server as http_proxy and clears no_proxy,
 * so test code reaches it under any host name. rules() parses every object before calling
 * server_.rules, so an unknown key or a wrongly typed value throws before any rule is handed over.
 */
#include "pack_server.h"

#include <cstdlib>
#include <stdexcept>

namespace aiget::testing {

namespace {

// Any versioned engine archive name maps to the one file on disk, e.g. "engine-1.2.zip" to
// "engine.zip"; every other name is served as asked.
std::string file_name(const std::string& name) {
  if (name.starts_with("engine-") && name.ends_with(".zip")) return "engine.zip";
  return name;
}

// Keys missing from the object keep the Rule's defaults; an unknown key throws invalid_argument,
// and a value of the wrong JSON type throws from get<>.
ordra::testing::Rule rule_of(const nlohmann::json& j) {
  ordra::testing::Rule rule;
  for (const auto& [key, value] : j.items()) {
    if (key == "path") {
      rule.path = value.get<std::string>();
    } else if (key == "method") {
      rule.method = value.get<std::string>();
    } else if (key == "times") {
      rule.times = value.get<int>();
    } else if (key == "status") {
      rule.status = value.get<int>();
    } else if (key == "redirect") {
      rule.redirect = value.get<std::string>();
    } else if (key == "length") {
      // JSON null gives an empty optional; any string, an empty one included, is set as given.
      rule.head_length = value.is_null() ? std::optional<std::string>()
                                         : std::optional<std::string>(value.get<std::string>());
    } else if (key == "ignore_range") {
      rule.ignore_range = value.get<bool>();
    } else if (key == "cut_after") {
      rule.cut_after = value.get<std::uint64_t>();
    } else if (key == "serve") {
      rule.serve = value.get<std::string>();
    } else if (key == "stall") {
      rule.stall_seconds = value.get<double>();
    } else if (key == "rate") {
      rule.rate = value.get<double>();
    } else if (key == "piece") {
      rule.piece = value.get<std::size_t>();
    } else if (key == "extra") {
      rule.extra = value.get<std::uint64_t>();
    } else if (key == "endless") {
      rule.endless = value.get<bool>();
    } else {
      throw std::invalid_argument("unknown stand-in rule key: " + key);
    }
  }
  return rule;
}

}  // namespace

std::filesystem::path pack_files() {
  return ORDRA_TEST_PACK_FILES;
}

PackServer::PackServer(std::filesystem::path files) : server_(0, std::move(files), file_name) {
  // Every request, the manifest's loopback addresses included, reaches this server.
  setenv("http_proxy", server_.url("").c_str(), 1);
  // Both spellings are cleared, since either one could list loopback hosts and send those requests
  // past the proxy.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
}

PackServer::~PackServer() {
  unsetenv("http_proxy");
}

void PackServer::rules(const nlohmann::json& list) {
  std::vector<ordra::testing::Rule> out;
  for (const auto& j : list) out.push_back(rule_of(j));
  server_.rules(std::move(out));
}

std::vector<nlohmann::json> PackServer::requests() {
  std::vector<nlohmann::json> out;
  for (const auto& r : server_.requests()) {
    // The range is kept as its header text, e.g. "bytes=100-", so tests compare it with plain
    // strings; JSON null when the request had none.
    out.push_back({{"method", r.method},
                   {"path", r.path},
                   {"range", r.range ? nlohmann::json(*r.range) : nlohmann::json(nullptr)}});
  }
  return out;
}

std::vector<nlohmann::json> PackServer::requests(const std::string& method,
                                                 const std::string& path) {
  std::vector<nlohmann::json> out;
  // Filters a fresh snapshot, so the result stays oldest first.
  for (auto& r : requests()) {
    if (r["method"] == method && r["path"] == path) out.push_back(r);
  }
  return out;
}

}  // namespace aiget::testing
