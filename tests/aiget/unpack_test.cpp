// Unpacking engine archives built by the tests: which entries are taken, how they are
// named and written, and that nothing lands outside the engine folder.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "aiget/unpack.h"
#include "headless_client.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using aiget::is_taken_name;
using aiget::unpack_engine;
using aiget::testing::damage_entry;
using aiget::testing::write_zip;
using aiget::testing::ZipEntry;
using ordra::testing::read_file;
using ordra::testing::TempDir;
using ordra::testing::write_file;

constexpr std::uint32_t kFile = S_IFREG;
constexpr std::uint32_t kLink = S_IFLNK;
const std::string kNoEngine = "no engine in the pack";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

struct Unpack {
  TempDir root;
  fs::path archive = root / "engine.zip.part";
  fs::path dest = root / "ai" / "e-0123";

  sys::Status run(const std::vector<ZipEntry>& entries) {
    write_zip(archive, entries);
    return unpack_engine(archive, dest);
  }
};

TEST(TakenName, ProgramAndSharedLibrariesOfPlainCharacters) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"llama-server", true},
      {"LLAMA-Server", true},
      {"llama-server.exe", false},
      {"libllama.so", true},
      {"libggml.so.1", true},
      {"libggml.so.0.0.12", true},
      {".so", true},
      {"LIBX.SO", true},
      {"lib_x-1.so", true},
      {"libx.so.", false},
      {"libx.so.a", false},
      {"libx.so.1.", false},
      {"libx.so.1..2", false},
      {"libx.sox", false},
      {"libx.dll", false},
      {"lib x.so", false},
      {"lib+x.so", false},
      {"lib\xc3\xa9.so", false},
      {"..", false},
      {"", false},
      {"llama-cli", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_taken_name(c.name), c.taken) << c.name;
}

TEST(Unpack, WritesProgramAndLibrariesFlatFromNestedFolders) {
  Unpack u;
  auto r = u.run({
      {"rel/", "", S_IFDIR | 0755},
      {"rel/bin/llama-server", "#!/bin/sh\n", kFile | 0750},
      {"rel/bin/libllama.so", "L1", kFile | 0644},
      {"rel/bin/libggml.so.1", "G1", kFile | 0644},
      {"rel/README.md", "readme", kFile | 0644},
      {"rel/bin/llama-cli", "cli", kFile | 0755},
      {"other/libllama.so", "L2", kFile | 0644},
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(u.dest),
            (std::set<std::string>{"llama-server", "libllama.so", "libggml.so.1"}));
  EXPECT_EQ(read_file(u.dest / "llama-server"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(u.dest / "llama-server"), 0750u);
  // The later entry of the same base name wins.
  EXPECT_EQ(read_file(u.dest / "libllama.so"), "L2");
}

TEST(Unpack, ProgramNameInAnyCaseGetsItsLowerCaseNameAndExecuteBits) {
  Unpack u;
  auto r = u.run({{"bin/LLAMA-SERVER", "prog", std::nullopt}, {"bin/LibX.so", "x", std::nullopt}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(u.dest), (std::set<std::string>{"llama-server", "LibX.so"}));
  EXPECT_EQ(mode_of(u.dest / "llama-server"), 0755u);
  // A Unix mode without execute bits still leaves a program that can be started.
  Unpack v;
  ASSERT_TRUE(v.run({{"llama-server", "prog", kFile | 04644}}));
  EXPECT_EQ(mode_of(v.dest / "llama-server"), 0744u);
}

TEST(Unpack, LibrariesOnlyNeedAProgramAlreadyInPlace) {
  Unpack u;
  std::vector<ZipEntry> libs{{"libllama.so", "L", kFile | 0644}, {"README", "r", std::nullopt}};
  EXPECT_EQ(u.run(libs).error(), kNoEngine);
  EXPECT_EQ(names_in(u.dest), std::set<std::string>{"libllama.so"});
  write_file(u.dest / "llama-server", "old");
  EXPECT_TRUE(u.run(libs));
  EXPECT_EQ(read_file(u.dest / "llama-server"), "old");
}

TEST(Unpack, EmptyOrUnreadableArchives) {
  Unpack u;
  EXPECT_EQ(u.run({}).error(), kNoEngine);
  EXPECT_TRUE(fs::is_directory(u.dest));
  EXPECT_TRUE(names_in(u.dest).empty());
  // Only skipped entries.
  EXPECT_EQ(u.run({{"docs/", "", std::nullopt}, {"a.txt", "x", std::nullopt}}).error(), kNoEngine);

  write_file(u.archive, "this is not a zip archive at all");
  auto r = unpack_engine(u.archive, u.dest);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error(), kNoEngine);
  EXPECT_FALSE(r.error().empty());
  fs::remove(u.archive);
  EXPECT_EQ(unpack_engine(u.archive, u.dest).error(), "No such file or directory (os error 2)");
}

TEST(Unpack, DamagedEntryAfterGoodOnesKeepsWhatWasWritten) {
  Unpack u;
  write_zip(u.archive, {{"libllama.so", "GOOD-LIBRARY", kFile | 0644},
                        {"llama-server", "BROKEN-PROGRAM-BYTES", kFile | 0755},
                        {"libggml.so", "NEVER", kFile | 0644}});
  damage_entry(u.archive, "BROKEN-");
  auto r = unpack_engine(u.archive, u.dest);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error(), kNoEngine);
  EXPECT_NE(r.error().find("CRC"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(u.dest / "libllama.so"), "GOOD-LIBRARY");
  EXPECT_FALSE(fs::exists(u.dest / "libggml.so"));
}

TEST(Unpack, HostileNamesStayInsideTheEngineFolder) {
  Unpack u;
  auto r = u.run({
      {"llama-server", "p", kFile | 0755},
      {"lib a.so", "blank", kFile | 0644},
      {"../libup.so", "up", kFile | 0644},
      {"/libroot.so", "root", kFile | 0644},
      {"..\\..\\libwin.so", "win", kFile | 0644},
      {"..", "dots", kFile | 0644},
      {"lib+x.so", "plus", kFile | 0644},
      {"lib\xc3\xa9.so", "accent", kFile | 0644},
      {"sub/../../libmid.so", "mid", kFile | 0644},
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(u.dest), (std::set<std::string>{"llama-server", "libup.so", "libroot.so",
                                                     "libwin.so", "libmid.so"}));
  EXPECT_EQ(names_in(u.root.path()), (std::set<std::string>{"ai", "engine.zip.part"}));
  EXPECT_EQ(names_in(u.root / "ai"), std::set<std::string>{"e-0123"});
}

TEST(Unpack, LinksOnlyToTakenNamesOfTheSameArchive) {
  Unpack u;
  fs::create_directories(u.dest);
  write_file(u.root / "outside.so", "outside");
  // A link already in the folder is replaced, never written through.
  fs::create_symlink(u.root / "outside.so", u.dest / "libllama.so");
  auto r = u.run({
      {"bin/llama-server", "p", kFile | 0755},
      {"bin/libggml.so.1", "G", kFile | 0644},
      {"bin/libggml.so", "libggml.so.1", kLink | 0777},
      {"bin/libout.so", "../../outside.so", kLink | 0777},
      {"bin/libabs.so", "/etc/passwd", kLink | 0777},
      {"bin/libgone.so", "libgone.so.3", kLink | 0777},
      {"bin/libself.so", "libself.so", kLink | 0777},
      {"bin/libllama.so", "L", kFile | 0644},
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(u.dest),
            (std::set<std::string>{"llama-server", "libggml.so.1", "libggml.so", "libllama.so"}));
  EXPECT_TRUE(fs::is_symlink(u.dest / "libggml.so"));
  EXPECT_EQ(fs::read_symlink(u.dest / "libggml.so"), "libggml.so.1");
  EXPECT_FALSE(fs::is_symlink(u.dest / "libllama.so"));
  EXPECT_EQ(read_file(u.dest / "libllama.so"), "L");
  EXPECT_EQ(read_file(u.root / "outside.so"), "outside");
}

}  // namespace
