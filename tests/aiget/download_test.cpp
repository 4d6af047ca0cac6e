// The download thread's runs against the stand-in server: resume, restart, retries, the
// mirror, sizes and digests. Each run is called directly on the test's thread.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "ai/folder.h"
#include "aiget/download.h"
#include "aiget/items.h"
#include "aiget/manifest.h"
#include "aiget/settings.h"
#include "headless_client.h"
#include "loopback_settings.h"
#include "pack_server.h"

namespace {

namespace fs = std::filesystem;
using aiget::DownloadItem;
using aiget::testing::pack_files;
using aiget::testing::PackServer;
using nlohmann::json;
using ordra::testing::read_file;
using ordra::testing::TempDir;
using ordra::testing::write_file;

// Each test gets a fresh fixture: its own local pack server, an empty temporary root, and the item
// list built from the test manifest. The tests rely on the order engine, model, mmproj, so
// items[0] is the engine and items[2] is mmproj.
struct Download : ::testing::Test {
  PackServer server;
  TempDir root;
  fs::path folder = root / "ai";
  std::vector<DownloadItem> items = aiget::download_list(
      *aiget::read_manifest(aiget::testing::loopback_pack_settings().manifest));
  // Replaced by every run(), so one run's counters and stored error never leak into the next.
  std::shared_ptr<aiget::PackDownload> get;
  std::optional<sys::Error> failure;  // the stored failure of the last run

  // One download to its end on a fresh state, as a first "start" begins it; answers the stored
  // error text.
  std::string run() {
    // A fresh PackDownload starts with no counters and no error, which is what a first "start"
    // sees.
    get = std::make_shared<aiget::PackDownload>();
    // download_pack runs to its end on this thread, so the state can be read as soon as it
    // returns.
    aiget::download_pack(aiget::DownloadJob{
        items, folder, get, aiget::testing::loopback_pack_settings().timing, &sys::FsEnv::real()});
    // A finished run must have cleared its running flag; a true value here would mean the run
    // returned while still marked active.
    EXPECT_FALSE(get->running());
    failure = get->error();
    return failure ? failure->text() : std::string();
  }
  std::optional<sys::ErrorKind> kind() const {
    return failure ? std::optional(failure->kind()) : std::nullopt;
  }
  std::string pack(const std::string& name) { return read_file(pack_files() / name); }
  // The sum of the three served files; after a full run both total() and done() must equal it.
  std::uint64_t pack_size() {
    return fs::file_size(pack_files() / "engine.zip") + fs::file_size(pack_files() / "model.gguf") +
           fs::file_size(pack_files() / "mmproj.gguf");
  }
  // Checks a complete install: the two models match the served bytes byte for byte, and engine.ok
  // names the engine folder, which holds llama-server. No .part work file may be left behind.
  void expect_installed() {
    EXPECT_EQ(read_file(folder / "model.gguf"), pack("model.gguf"));
    EXPECT_EQ(read_file(folder / "mmproj.gguf"), pack("mmproj.gguf"));
    const std::string engine = aiget::engine_folder_name(items[0].sha256);
    EXPECT_EQ(read_file(folder / "engine.ok"), engine);
    EXPECT_TRUE(fs::exists(folder / engine / "llama-server"));
    for (const char* part : {"engine.zip.part", "model.gguf.part", "mmproj.gguf.part"}) {
      EXPECT_FALSE(fs::exists(folder / part)) << part;
    }
  }
  // Lists the Range header of each GET to path in request order, with "" for a request without
  // one, so {""} means exactly one whole-file fetch.
  std::vector<std::string> ranges(const std::string& path) {
    std::vector<std::string> out;
    for (auto& r : server.requests("GET", path)) {
      out.push_back(r["range"].is_null() ? "" : r["range"].get<std::string>());
    }
    return out;
  }
};

// A fresh folder gets one HEAD and one unranged GET per file. The engine zip is unpacked keeping
// its symlink target, and README.md is not extracted.
TEST_F(Download, FetchesVerifiesAndInstallsThePack) {
  EXPECT_EQ(run(), "");
  expect_installed();
  const std::string engine = aiget::engine_folder_name(items[0].sha256);
  EXPECT_EQ(fs::read_symlink(folder / engine / "libggml.so"), "libggml.so.1");
  EXPECT_FALSE(fs::exists(folder / engine / "README.md"));
  EXPECT_EQ(get->total(), pack_size());
  EXPECT_EQ(get->done(), pack_size());
  for (const char* p : {"/pub/engine.zip", "/pub/model.gguf", "/pub/mmproj.gguf"}) {
    EXPECT_EQ(server.requests("HEAD", p).size(), 1u) << p;
    EXPECT_EQ(ranges(p), std::vector<std::string>{""}) << p;
  }
  // A second run probes everything again and fetches nothing.
  EXPECT_EQ(run(), "");
  // The second run issues a new HEAD, but the GET count stays at one because every item is already
  // installed.
  EXPECT_EQ(server.requests("HEAD", "/pub/engine.zip").size(), 2u);
  EXPECT_EQ(server.requests("GET", "/pub/model.gguf").size(), 1u);
}

TEST_F(Download, ResumesWithRangeAndAppends) {
  fs::create_directories(folder);
  // The work file holds the first 300000 real bytes, so the run must append only the rest after
  // asking for bytes=300000-.
  write_file(folder / "model.gguf.part", pack("model.gguf").substr(0, 300000));
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(ranges("/pub/model.gguf"), std::vector<std::string>{"bytes=300000-"});
}

TEST_F(Download, ServerIgnoringRangeRestartsTheWorkFile) {
  fs::create_directories(folder);
  // These garbage bytes would fail the digest if they were kept. The install passes only because
  // the client replaces the work file when the server sends the whole file despite the range.
  write_file(folder / "model.gguf.part", std::string(300000, 'x'));
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"ignore_range", true}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(ranges("/pub/model.gguf"), std::vector<std::string>{"bytes=300000-"});
}

TEST_F(Download, CutConnectionsGoOnPieceByPiece) {
  // The first three model GETs are cut after 100000 bytes each. Every retry resumes from the work
  // file's length (0, then 100000, 200000, 300000), and the fourth is served to the end.
  server.rules(
      {{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"cut_after", 100000}, {"times", 3}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(ranges("/pub/model.gguf"),
            (std::vector<std::string>{"", "bytes=100000-", "bytes=200000-", "bytes=300000-"}));
}

TEST_F(Download, FirstAddressFailingTheProbeMakesTheMirrorFirst) {
  // With no method given, the 404 hits the probe as well, so the model is fetched only from the
  // mirror. The engine's first address probes fine, so its mirror address is never even asked.
  server.rules({{{"path", "/pub/model.gguf"}, {"status", 404}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_TRUE(server.requests("GET", "/pub/model.gguf").empty());
  EXPECT_EQ(ranges("/mirror/1/model.gguf"), std::vector<std::string>{""});
  EXPECT_EQ(
      server.requests("HEAD", "/mirror/engine-" + items[0].sha256.substr(0, 12) + ".zip").size(),
      0u);
}

TEST_F(Download, ContentLengthOfTheProbe) {
  const std::string n = std::to_string(fs::file_size(pack_files() / "model.gguf"));
  // A leading plus or space is accepted. A trailing space, zero, a negative value, a missing
  // length or a bare plus give "no size". The large value gives the separate "bad size". Every
  // failure has kind invalid.
  const std::optional<sys::ErrorKind> none, invalid = sys::ErrorKind::invalid;
  const struct {
    json length;
    std::string error;
    std::optional<sys::ErrorKind> kind;
  } cases[] = {
      {"+" + n, "", none},           {" " + n, "", none},
      {"0", "no size", invalid},     {"-1", "no size", invalid},
      {n + " ", "no size", invalid}, {nullptr, "no size", invalid},
      {"+", "no size", invalid},     {"13000000000", "bad size", invalid},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so a success must fetch everything again.
    fs::remove_all(folder);
    server.rules({{{"path", "/pub/model.gguf"}, {"method", "HEAD"}, {"length", c.length}},
                  {{"path", "/mirror/1/model.gguf"}, {"method", "HEAD"}, {"length", c.length}}});
    EXPECT_EQ(run(), c.error) << c.length;
    EXPECT_EQ(kind(), c.kind) << c.length;
    if (c.error.empty()) expect_installed();
  }
}

// mmproj fails its probe on both addresses, and the text comes from the last one tried (410). The
// missing GET for the engine shows every item is probed before anything is fetched.
TEST_F(Download, ProbeFailuresEndTheRunWithTheLastAddressText) {
  server.rules({{{"path", "/pub/mmproj.gguf"}, {"status", 404}},
                {{"path", "/mirror/1/mmproj.gguf"}, {"status", 410}}});
  EXPECT_EQ(run(), "not found (410)");
  EXPECT_TRUE(server.requests("GET", "/pub/engine.zip").empty());
  // An item with no addresses at all ends the run with "no address".
  items[2].urls.clear();
  EXPECT_EQ(run(), "no address");
  // Only http and https are spoken; the client's own text says why.
  items[2].urls = {"ftp://127.0.0.1:9/mmproj.gguf"};
  EXPECT_NE(run().find("ftp"), std::string::npos);
}

// After a full install the model is deleted, and the engine probe then fails on both addresses.
// The run stops at that probe and does not fetch the model, even though the engine is already
// installed.
TEST_F(Download, InstalledEngineIsStillProbed) {
  EXPECT_EQ(run(), "");
  fs::remove(folder / "model.gguf");
  server.rules({{{"method", "HEAD"}, {"path", "/pub/engine.zip"}, {"status", 404}},
                {{"method", "HEAD"},
                 {"path", "/mirror/engine-" + items[0].sha256.substr(0, 12) + ".zip"},
                 {"status", 404}}});
  EXPECT_EQ(run(), "not found (404)");
  EXPECT_FALSE(fs::exists(folder / "model.gguf"));
}

TEST_F(Download, WrongBytesAreNeverInstalled) {
  // The model GET serves other bytes, which fail the digest. The run then leaves neither the final
  // file nor the work file, and done() counts only the engine.
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"serve", "other.gguf"}}});
  EXPECT_EQ(run(), "damaged file");
  EXPECT_FALSE(fs::exists(folder / "model.gguf"));
  EXPECT_FALSE(fs::exists(folder / "model.gguf.part"));
  EXPECT_EQ(get->done(), fs::file_size(pack_files() / "engine.zip"));
  // With the rules cleared the next run fetches the model again from scratch and installs it.
  server.rules(json::array());
  EXPECT_EQ(run(), "");
  expect_installed();
}

TEST_F(Download, WorkFileLongerThanTheServersFileStartsAgain) {
  fs::create_directories(folder);
  // This work file is longer than the server's file for mmproj, so it cannot be a prefix of it.
  // The client starts over with one unranged GET instead of sending a range.
  write_file(folder / "mmproj.gguf.part", std::string(400000, 'x'));
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(ranges("/pub/mmproj.gguf"), std::vector<std::string>{""});
}

TEST_F(Download, CompleteWorkFileIsVerifiedWithoutFetching) {
  fs::create_directories(folder);
  // Work files that already hold all the bytes are verified and installed as they are, so no GET
  // goes out for either.
  write_file(folder / "model.gguf.part", pack("model.gguf"));
  write_file(folder / "engine.zip.part", pack("engine.zip"));
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_TRUE(server.requests("GET", "/pub/model.gguf").empty());
  EXPECT_TRUE(server.requests("GET", "/pub/engine.zip").empty());
}

TEST_F(Download, FiveFailuresWithoutGrowthEndTheRunAlternatingAddresses) {
  // Each model GET fails on either address and the work file never grows. After five attempts
  // alternating between the addresses, starting with the first, the run ends with the last
  // failure's text, which is the first address's 500.
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"status", 500}},
                {{"path", "/mirror/1/model.gguf"}, {"method", "GET"}, {"status", 503}}});
  EXPECT_EQ(run(), "not found (500)");
  std::vector<std::string> order;
  for (auto& r : server.requests()) {
    if (r["method"] == "GET" && r["path"].get<std::string>().find("model") != std::string::npos) {
      order.push_back(r["path"]);
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"/pub/model.gguf", "/mirror/1/model.gguf", "/pub/model.gguf",
                                      "/mirror/1/model.gguf", "/pub/model.gguf"}));
}

TEST_F(Download, StalledRequestTimesOutAndTheOtherAddressServes) {
  // The stalled GET is dropped after the request time-out from the loopback settings, and the
  // mirror then serves the whole file in one GET.
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"stall", 4}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(ranges("/mirror/1/model.gguf"), std::vector<std::string>{""});
}

TEST_F(Download, WorkFileLinkIsNeverWrittenThrough) {
  fs::create_directories(folder);
  write_file(root / "elsewhere", "");
  // The work file is a link to a file outside the folder. The run fails when it opens the link,
  // and the target keeps its size of 0.
  fs::create_symlink(root / "elsewhere", folder / "model.gguf.part");
  EXPECT_EQ(run(), "Too many levels of symbolic links (os error 40)");
  // The stored failure is the system's own, number and all, not a copy of its text.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->os_number(), ELOOP);
  EXPECT_EQ(fs::file_size(root / "elsewhere"), 0u);
  EXPECT_FALSE(fs::exists(folder / "model.gguf"));
}

TEST_F(Download, CleanAnswersWithoutDataAreAskedAgain) {
  // The first two GETs answer 206 without a body. Since nothing was gained, each retry again asks
  // without a range, which makes three unranged GETs in all.
  server.rules({{{"path", "/pub/model.gguf"}, {"method", "GET"}, {"status", 206}, {"times", 2}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(ranges("/pub/model.gguf"), (std::vector<std::string>{"", "", ""}));
}

TEST_F(Download, RedirectsAreFollowed) {
  // The redirect target on the same server is fetched once without a range, and the file is
  // installed from it.
  server.rules(
      {{{"path", "/pub/model.gguf"}, {"redirect", "http://127.0.0.1:9/moved/model.gguf"}}});
  EXPECT_EQ(run(), "");
  expect_installed();
  EXPECT_EQ(ranges("/moved/model.gguf"), std::vector<std::string>{""});
}

// A body that goes on past the probed size is cut at that size: the work file never grows
// beyond it, the attempt fails and waits like any other, and what was kept is verified. Once
// the rule's few misbehaving answers are spent the stand-in serves normally, so a client
// that fetches again instead shows up in the count of requests.
TEST_F(Download, BodyLongerThanTheProbedSizeIsCutAtThatSize) {
  const json get_model = {{"path", "/pub/model.gguf"}, {"method", "GET"}};
  const json fail_after = {{"method", "GET"}, {"status", 500}};
  // Returns a copy of rule with the keys of more merged in, where a key present in both takes the
  // value from more.
  auto with = [](json rule, const json& more) {
    rule.update(more);
    return rule;
  };
  const struct {
    const char* what;
    json rules;
    std::string error;
  } cases[] = {
      {"longer body with its length",
       json::array({with(get_model, {{"extra", 500000}, {"times", 3}})}), ""},
      {"endless body without a length",
       json::array({with(get_model, {{"endless", true}, {"times", 3}})}), ""},
      {"size probed smaller than the file",
       json::array({{{"path", "/pub/model.gguf"}, {"method", "HEAD"}, {"length", "100000"}},
                    with(get_model, {{"times", 3}}),
                    with(fail_after, {{"path", "/pub/model.gguf"}}),
                    with(fail_after, {{"path", "/mirror/1/model.gguf"}})}),
       "damaged file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    server.rules(json::array());
    // The request log lasts across cases on the one server, so each case measures how many GETs it
    // added, and that must be exactly one.
    const std::size_t before = server.requests("GET", "/pub/model.gguf").size();
    server.rules(c.rules);
    EXPECT_EQ(run(), c.error);
    // A single first-address GET per case shows the cut body was kept rather than fetched again,
    // whether it then verified or failed as damaged.
    EXPECT_EQ(server.requests("GET", "/pub/model.gguf").size() - before, 1u);
    EXPECT_TRUE(server.requests("GET", "/mirror/1/model.gguf").empty());
    if (c.error.empty()) {
      expect_installed();
    } else {
      EXPECT_FALSE(fs::exists(folder / "model.gguf"));
      EXPECT_FALSE(fs::exists(folder / "model.gguf.part"));
    }
  }
}

// The engine's marker is read one way by the download and by readiness: a marker too large
// to be a name makes the engine neither installed nor ready, so a start repairs it.
TEST_F(Download, EngineMarkerMeansTheSameToInstallAndToReadiness) {
  EXPECT_EQ(run(), "");
  const std::string name = aiget::engine_folder_name(items[0].sha256);
  const struct {
    std::string marker;
    bool installed;
  } cases[] = {
      {name, true},
      {name + "\r\n", true},
      {" \t" + name + std::string(1000, ' '), true},
      {name + std::string(1200 * 1024, ' '), false},
      {std::string(1200 * 1024, ' ') + name, false},
      {name + "\xff", false},
      {"e-other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker.substr(0, 20) + " (" + std::to_string(c.marker.size()) + " bytes)");
    write_file(folder / "engine.ok", c.marker);
    // The download's installed check and the folder's readiness must give the same answer for
    // every marker.
    EXPECT_EQ(aiget::is_item_installed(folder, items[0]), c.installed);
    EXPECT_EQ(ai::is_ai_folder_ready(folder), c.installed);
  }
}

}  // namespace
