// Downloads and installs through the driver's requests: progress in the record and the window
// title, every signature flaw refused before anything is written, and the hand-over to the
// installer.
#include <sys/stat.h>

#include <thread>

#include "fixture.h"
#include "signer.h"

namespace ordra::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// kUpdating ends with a space so a percent or MB figure can follow it. kInstalling is the title
// shown once the download is complete.
const std::string kDot = " \u00B7 ";
const std::string kUpdating = std::string(kProduct) + kDot + "Updating\u2026 ";
const std::string kInstalling = std::string(kProduct) + kDot + "Installing the update\u2026";

// Adds to the driver fixture a helper that runs one install to its end, and a check that neither
// the installer nor the package cache was touched.
class InstallTest : public UpdateDriverTest {
 protected:
  // Runs "install", waits until its task has ended and answers the record then.
  json install(ProgramClient& c, std::vector<json>& events) {
    EXPECT_EQ(update(c, "install")["state"], "checking");
    // The events gathered while the task ran are handed back so callers can read the titles it
    // set.
    events = c.events();
    return update(c, "status");
  }
  void expect_not_started(const std::string& name) {
    EXPECT_FALSE(fs::exists(installer_record())) << name << ": the installer ran";
    EXPECT_TRUE(cached_files().empty()) << name << ": a package was written";
  }
};

// A 404 on the package ends in error with zero counters and a message naming the status. The title
// goes back to the product name, and nothing is written.
TEST_F(InstallTest, DownloadFailureRecordsTheStatusAndPutsTheTitleBack) {
  auto& c = settled_driver();
  offer("1.0.1", "notes", signed_by_build_key(installer()));
  package(Reply{404, "Not Found", "no such package", Reply::Length::Exact, false});
  std::vector<json> events;
  json after = install(c, events);
  EXPECT_EQ(after, (json{{"state", "error"},
                         {"current", "1.0.0"},
                         {"version", "1.0.1"},
                         {"notes", "notes"},
                         {"done", 0},
                         {"total", 0},
                         {"error", "Download request failed with status: 404 Not Found"}}));
  // No piece arrived: the only title set is the saved one.
  EXPECT_EQ(titles_of(events), std::vector<std::string>{kProduct});
  EXPECT_EQ(c.request({{"about", true}})["title"], kProduct);
  expect_not_started("404");

  // A later check empties the error and keeps the counters.
  serve().set(endpoint_path(), Reply{204, "No Content", "", {}, false});
  EXPECT_EQ(update(c, "check")["state"], "checking");
  c.events();
  json checked = update(c, "status");
  EXPECT_EQ(checked["state"], "none");
  EXPECT_EQ(checked["error"], "");
}

// Builds five flawed package and signature pairs from one 300000-byte installer. They are: a byte
// changed at offset 200000, a signature by a fresh key, the build key's signature with one line
// replaced, the good signature cut short by 20 bytes, and no signature. Each must end with its own
// error after the whole body was counted.
TEST_F(InstallTest, RefusesEveryBadSignatureBeforeWritingAnything) {
  const std::string package_bytes = installer(300000);
  const std::string good = signed_by_build_key(package_bytes);
  std::string tampered = package_bytes;
  tampered[200000] = 'y';
  KeyPair other = make_key(work.path(), "other");
  write_file(work / "package", package_bytes);
  const std::string by_other = sign(other.key, work / "package", false);
  auto ls = lines(good);
  // Line index 2 is the comment line that minisign's global signature covers, so changing it must
  // be detected.
  ls.at(2) = "trusted comment: timestamp:0 file:package";
  const std::string altered_comment = joined(ls);
  const std::string truncated = good.substr(0, good.size() - 20);

  struct Case {
    const char* name;
    std::string body;
    std::string signature;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"tampered package", tampered, good, "update signature does not match the package"},
      {"another key", package_bytes, by_other, "update is signed with another key"},
      {"altered trusted comment", package_bytes, altered_comment,
       "update signature's trusted comment was altered"},
      {"truncated signature", package_bytes, truncated, "update signature is malformed"},
      {"empty signature", package_bytes, "", "update signature is malformed"},
  };
  auto& c = settled_driver();
  for (const auto& k : cases) {
    offer("1.2.0", "", k.signature);
    package(Reply{200, "OK", k.body, Reply::Length::Exact, false});
    std::vector<json> events;
    json after = install(c, events);
    EXPECT_EQ(after["state"], "error") << k.name;
    EXPECT_EQ(after["error"], k.error) << k.name;
    // done and total both equal the body size, so the signature is checked only after the full
    // download.
    EXPECT_EQ(after["done"], k.body.size()) << k.name;
    EXPECT_EQ(after["total"], k.body.size()) << k.name;
    auto titles = titles_of(events);
    ASSERT_GE(titles.size(), 3u) << k.name;
    EXPECT_EQ(titles.front().rfind(kUpdating, 0), 0u) << k.name << ": " << titles.front();
    // The installing title comes second to last, after progress and before the product name is
    // restored.
    EXPECT_EQ(titles[titles.size() - 2], kInstalling) << k.name;
    EXPECT_EQ(titles.back(), kProduct) << k.name << ": the saved title comes back";
    expect_not_started(k.name);
  }
}

// Three downloads exercise the title modes. With no Content-Length, a 5 MiB plus 300000-byte body
// shows 0 through 5 MB, and total stays 0. With a length announcing half the body, percents rise
// and cap at 100. With the exact length, percents rise to 100.
TEST_F(InstallTest, ProgressTitlesFollowTheAnnouncedSize) {
  const std::string big = installer(5 * 1048576 + 300000);
  const std::string small = installer(400000);
  struct Case {
    const char* name;
    std::string body;
    Reply::Length length;
    std::uint64_t total;
    std::vector<std::string> shown;  // the progress titles, in order
    bool every_percent_at_most_once;
  };
  std::vector<Case> cases = {
      {"no Content-Length: whole MB",
       big,
       Reply::Length::None,
       0,
       {kUpdating + "0 MB", kUpdating + "1 MB", kUpdating + "2 MB", kUpdating + "3 MB",
        kUpdating + "4 MB", kUpdating + "5 MB"},
       false},
      {"more bytes than announced: 100 %", small, Reply::Length::Half, small.size() / 2, {}, true},
      {"announced: percent", small, Reply::Length::Exact, small.size(), {}, true},
  };
  // A signature by another key stops each run after the download, so the driver stays.
  KeyPair other = make_key(work.path(), "other");
  auto& c = settled_driver();
  for (auto& k : cases) {
    write_file(work / "package", k.body);
    offer("1.0.2", "", sign(other.key, work / "package", false));
    package(Reply{200, "OK", k.body, k.length, false});
    std::vector<json> events;
    json after = install(c, events);
    EXPECT_EQ(after["done"], k.body.size()) << k.name;
    EXPECT_EQ(after["total"], k.total) << k.name;
    auto titles = titles_of(events);
    ASSERT_GE(titles.size(), 3u) << k.name;
    // The last two titles are the installing one and the restored product name, so everything
    // before them is progress.
    std::vector<std::string> progress(titles.begin(), titles.end() - 2);
    if (!k.shown.empty()) {
      EXPECT_EQ(progress, k.shown) << k.name;
    } else {
      // Each percent once, rising, ending at 100.
      EXPECT_LE(progress.size(), 101u) << k.name;
      int last = -1;
      for (const auto& t : progress) {
        ASSERT_EQ(t.rfind(kUpdating, 0), 0u) << t;
        ASSERT_EQ(t.substr(t.size() - 2), " %") << t;
        // The number sits between the prefix and the trailing " %", and stoi stops at the space.
        int pct = std::stoi(t.substr(kUpdating.size()));
        EXPECT_GT(pct, last) << k.name << ": " << t;
        last = pct;
      }
      EXPECT_EQ(progress.back(), kUpdating + "100 %") << k.name;
    }
    EXPECT_EQ(titles[titles.size() - 2], kInstalling) << k.name;
    EXPECT_EQ(titles.back(), kProduct) << k.name;
  }
}

// Runs once with a prehashed and once with a legacy signature. Each run starts its own driver
// process because a verified install ends the program.
TEST_F(InstallTest, VerifiedInstallerStartsWithPassiveAndTheProgramEndsAtOnce) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    fs::remove(installer_record());
    const std::string body = installer(100000);
    offer("1.0.1", "", signed_by_build_key(body, legacy));
    package(Reply{200, "OK", body, Reply::Length::Exact, false});
    auto& c = start_driver_process();
    EXPECT_EQ(update(c, "install")["state"], "checking");
    // The program ends without writing its normal last line: the event loop's end and the
    // exit handler never ran.
    EXPECT_EQ(c.read_until_end(), "");
    EXPECT_EQ(c.finish(), 0);
    // Polls up to 500 times at 10 ms, about 5 seconds, because the installer's record may appear
    // only after the program has already exited.
    for (int i = 0; i < 500 && !fs::exists(installer_record()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(installer_record()), "1\npassive\n");
    auto files = cached_files();
    ASSERT_EQ(files.size(), 1u);
    // The cached package name starts with ordra-update- and holds exactly the served bytes. Its
    // permission bits are 0700, meaning owner read, write and execute only. It is removed so the
    // next run again finds a single file.
    EXPECT_EQ(files[0].filename().string().rfind("ordra-update-", 0), 0u);
    EXPECT_EQ(read_file(files[0]), body);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::remove(files[0]);
  }
}

}  // namespace
}  // namespace ordra::testing
