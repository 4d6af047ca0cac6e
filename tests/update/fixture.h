// The update tests through the driver's requests: the program, in the test process or in a
// test build of the driver, asks the stand-in on this build's port and trusts this build's key;
// the user's folders, and an installer that records how it was started.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "headless_client.h"
#include "http_stand_in.h"
#include "in_process_program.h"

namespace ordra::testing {

inline constexpr const char* kProduct = "Ordra Quarry & Vendora";

class UpdateDriverTest : public ::testing::Test {
 protected:
  // The program in the test process, owned by the test; each run must end with exit code 0.
  ProgramClient& start_driver();
  // The test build of the driver, for a test of how its process ends; it must end with exit
  // code 0 (or have ended already), so a sanitizer's report in the driver fails the test.
  HeadlessClient& start_driver_process();
  // A program whose start-up check (8 s after start) has found no update, so that the page's
  // tasks that follow never meet it.
  ProgramClient& settled_driver();
  void TearDown() override;
  // The stand-in on the port the test build asks, started on first use; until then, and after
  // `server.reset()`, nothing listens there.
  HttpStandIn& serve();

  // The endpoint's address for this platform and version 1.0.0.
  static std::string endpoint_path();
  // An installer script that writes its argument count and arguments to installer_record(); padded
  // with comment lines to `size` bytes at least.
  std::string installer(std::size_t size = 0) const;
  std::filesystem::path installer_record() const { return work / "record"; }
  // Signature file of `package` by this build's key (prehashed unless legacy).
  std::string signed_by_build_key(const std::string& package, bool legacy = false) const;
  // The endpoint offers `version` with the package at "/package".
  void offer(const std::string& version, const std::string& notes, const std::string& signature);
  void package(Reply reply);

  // ordra_update's answer.
  nlohmann::json update(ProgramClient& c, const std::string& action);
  // Asks with a read-only action until `done` holds for the answer.
  nlohmann::json wait_for(ProgramClient& c, const std::function<bool(const nlohmann::json&)>& done,
                          const std::string& what);
  // Collects events until one satisfies `done`; answers all collected.
  std::vector<nlohmann::json> events_until(ProgramClient& c,
                                           const std::function<bool(const nlohmann::json&)>& done,
                                           const std::string& what);
  // Files that the program left in the user's cache folder.
  std::vector<std::filesystem::path> cached_files() const;

  UserFolders folders;
  TempDir work;
  std::optional<HttpStandIn> server;
  std::vector<std::unique_ptr<ProgramClient>> drivers;
};

std::vector<std::string> titles_of(const std::vector<nlohmann::json>& events);

}  // namespace ordra::testing
