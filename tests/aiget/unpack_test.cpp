// Unpacking engine archives built by the tests: which entries are taken, how they are
// named and written, and that nothing lands outside the engine folder.
#include <sys/stat.h>

#include <cstdint>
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
using aiget::testing::set_declared_size;
using aiget::testing::write_zip;
using aiget::testing::ZipEntry;
using ordra::testing::read_file;
using ordra::testing::TempDir;
using ordra::testing::write_file;

// Type bits for ZipEntry modes: kFile | 0644 is a regular file with permissions 0644; a kLink
// entry's content is its link target.
constexpr std::uint32_t kFile = S_IFREG;
constexpr std::uint32_t kLink = S_IFLNK;
// The exact text for an archive that leaves no program in place; tests compare with it to tell
// this case apart from read errors.
const std::string kNoEngine = "no engine in the pack";

// Lists only dest's own entries, so anything written under a subfolder would show as that folder's
// name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// lstat reports a link's own mode rather than its target's; the mask keeps setuid, setgid and
// sticky bits so tests can see that they are dropped.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The error text, or a word that no error is, so a success fails the comparison cleanly.
std::string error_of(const sys::Status& r) {
  return r ? "<success>" : r.error().text();
}

// Sets the process umask for one test and puts the old one back.
struct Umask {
  mode_t old;
  // umask() returns the previous mask, which the destructor puts back, so later tests see the
  // runner's own mask.
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
};

// Each fixture has its own temporary root; dest is not created here, so unpack_engine must make it
// and its ai parent. run() writes the archive again on each call and unpacks into the same dest,
// so a second run sees what the first left.
struct Unpack {
  TempDir root;
  fs::path archive = root / "engine.zip.part";
  fs::path dest = root / "ai" / "e-0123";

  sys::Status run(const std::vector<ZipEntry>& entries) {
    write_zip(archive, entries);
    return unpack_engine(archive, dest);
  }
};

// Judged on the base name, ignoring letter case: llama-server, or a name of letters, digits, '_'
// and '-' ending in ".so" with optional numeric version parts. Empty parts, a trailing dot,
// blanks, '+', non-ASCII bytes, ".dll", ".exe" and llama-cli are refused; ".so" alone is taken.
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
  // The modes below are the archive's less this umask, whatever the test runner's is.
  Umask mask(022);
  Unpack u;
  // Entries are chosen by base name wherever they sit and written flat into dest; the folder
  // entry, README.md and llama-cli are skipped.
  auto r = u.run({
      {"rel/", "", S_IFDIR | 0755},
      {"rel/bin/llama-server", "#!/bin/sh\n", kFile | 0750},
      {"rel/bin/libllama.so", "L1", kFile | 0644},
      {"rel/bin/libggml.so.1", "G1", kFile | 0644},
      {"rel/README.md", "readme", kFile | 0644},
      {"rel/bin/llama-cli", "cli", kFile | 0755},
      {"other/libllama.so", "L2", kFile | 0644},
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(names_in(u.dest),
            (std::set<std::string>{"llama-server", "libllama.so", "libggml.so.1"}));
  EXPECT_EQ(read_file(u.dest / "llama-server"), "#!/bin/sh\n");
  // 0750 already lacks group and other write bits, so the 022 umask leaves it unchanged.
  EXPECT_EQ(mode_of(u.dest / "llama-server"), 0750u);
  // The later entry of the same base name wins.
  EXPECT_EQ(read_file(u.dest / "libllama.so"), "L2");
}

TEST(Unpack, ProgramNameInAnyCaseGetsItsLowerCaseNameAndExecuteBits) {
  Umask mask(022);
  Unpack u;
  // std::nullopt means the entry carries no Unix mode; only the program's name is lowered, so
  // LibX.so keeps its case.
  auto r = u.run({{"bin/LLAMA-SERVER", "prog", std::nullopt}, {"bin/LibX.so", "x", std::nullopt}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(names_in(u.dest), (std::set<std::string>{"llama-server", "LibX.so"}));
  EXPECT_EQ(mode_of(u.dest / "llama-server"), 0755u);
  // A Unix mode without execute bits still leaves a program that can be started.
  Unpack v;
  // From 04644 the setuid bit is dropped and owner execute is added, giving 0744; group and others
  // get no execute bit they did not have.
  ASSERT_TRUE(v.run({{"llama-server", "prog", kFile | 04644}}));
  EXPECT_EQ(mode_of(v.dest / "llama-server"), 0744u);
}

TEST(Unpack, LibrariesOnlyNeedAProgramAlreadyInPlace) {
  Unpack u;
  std::vector<ZipEntry> libs{{"libllama.so", "L", kFile | 0644}, {"README", "r", std::nullopt}};
  // The library is written before the missing program is reported, so dest keeps it after the
  // error.
  EXPECT_EQ(u.run(libs).error().text(), kNoEngine);
  EXPECT_EQ(names_in(u.dest), std::set<std::string>{"libllama.so"});
  write_file(u.dest / "llama-server", "old");
  // With a program already present the same archive succeeds and leaves that program's content
  // alone.
  EXPECT_TRUE(u.run(libs));
  EXPECT_EQ(read_file(u.dest / "llama-server"), "old");
}

TEST(Unpack, EmptyOrUnreadableArchives) {
  Unpack u;
  // Even an empty archive creates dest before the no-engine error.
  EXPECT_EQ(u.run({}).error().text(), kNoEngine);
  EXPECT_TRUE(fs::is_directory(u.dest));
  EXPECT_TRUE(names_in(u.dest).empty());
  // Only skipped entries.
  EXPECT_EQ(u.run({{"docs/", "", std::nullopt}, {"a.txt", "x", std::nullopt}}).error().text(),
            kNoEngine);

  // A file that is not a zip gives a reader error other than kNoEngine; only that it is non-empty
  // is checked.
  write_file(u.archive, "this is not a zip archive at all");
  auto r = unpack_engine(u.archive, u.dest);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text(), kNoEngine);
  EXPECT_FALSE(r.error().text().empty());
  fs::remove(u.archive);
  // The text is the system message followed by the errno, here ENOENT, 2.
  EXPECT_EQ(unpack_engine(u.archive, u.dest).error().text(),
            "No such file or directory (os error 2)");
}

TEST(Unpack, DamagedEntryAfterGoodOnesKeepsWhatWasWritten) {
  Unpack u;
  write_zip(u.archive, {{"libllama.so", "GOOD-LIBRARY", kFile | 0644},
                        {"llama-server", "BROKEN-PROGRAM-BYTES", kFile | 0755},
                        {"libggml.so", "NEVER", kFile | 0644}});
  // damage_entry is given "BROKEN-" to pick the entry to spoil, and the test expects a CRC error
  // from it. Entries are written in archive order and extraction stops there: the library before
  // stays and the one after is never written. Unlike a size overrun, this leaves the folder the
  // call made.
  damage_entry(u.archive, "BROKEN-");
  auto r = unpack_engine(u.archive, u.dest);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text(), kNoEngine);
  EXPECT_NE(r.error().text().find("CRC"), std::string::npos) << r.error().text();
  EXPECT_EQ(read_file(u.dest / "libllama.so"), "GOOD-LIBRARY");
  EXPECT_FALSE(fs::exists(u.dest / "libggml.so"));
}

TEST(Unpack, HostileNamesStayInsideTheEngineFolder) {
  Unpack u;
  // Names are cut to their last part, '/' and '\\' both counting as separators, before the taken
  // test, so "sub/../../libmid.so" becomes libmid.so; "..", and names with a blank, '+' or a
  // non-ASCII byte are dropped.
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
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(names_in(u.dest), (std::set<std::string>{"llama-server", "libup.so", "libroot.so",
                                                     "libwin.so", "libmid.so"}));
  // Nothing escaped upward: root holds only the archive and ai, and ai only the engine folder.
  EXPECT_EQ(names_in(u.root.path()), (std::set<std::string>{"ai", "engine.zip.part"}));
  EXPECT_EQ(names_in(u.root / "ai"), std::set<std::string>{"e-0123"});
}

TEST(Unpack, LinksOnlyToTakenNamesOfTheSameArchive) {
  Unpack u;
  fs::create_directories(u.dest);
  write_file(u.root / "outside.so", "outside");
  // A link already in the folder is replaced, never written through.
  fs::create_symlink(u.root / "outside.so", u.dest / "libllama.so");
  // A link is kept only when its target is a bare taken name written by the same archive: a target
  // with a path, an absolute one, one that is absent (libgone.so.3) or the link itself is dropped.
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
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(names_in(u.dest),
            (std::set<std::string>{"llama-server", "libggml.so.1", "libggml.so", "libllama.so"}));
  EXPECT_TRUE(fs::is_symlink(u.dest / "libggml.so"));
  EXPECT_EQ(fs::read_symlink(u.dest / "libggml.so"), "libggml.so.1");
  // The earlier link was replaced by a regular file, and outside.so still holds its content, so
  // nothing was written through the link.
  EXPECT_FALSE(fs::is_symlink(u.dest / "libllama.so"));
  EXPECT_EQ(read_file(u.dest / "libllama.so"), "L");
  EXPECT_EQ(read_file(u.root / "outside.so"), "outside");
}

TEST(Unpack, ProgramIsNeverWritableByGroupOrOthersAndHonoursTheUmask) {
  const struct {
    std::optional<std::uint32_t> archive_mode;
    mode_t umask;
    unsigned installed;
  } cases[] = {
      {kFile | 0777, 022, 0755}, {kFile | 0777, 0, 0755}, {kFile | 0777, 077, 0700},
      {kFile | 06777, 0, 0755},  {kFile | 0666, 0, 0744}, {kFile | 0751, 027, 0750},
      {kFile | 0700, 0, 0700},   {std::nullopt, 0, 0755}, {std::nullopt, 027, 0750},
      {kFile | 0000, 002, 0500},
  };
  // Every case starts with an old program of mode 0777; the results fit the archive bits kept
  // within 0755, plus owner read and execute, less the umask. E.g. 0666 with umask 0 gives 0644
  // plus 0500, which is 0744; 0000 with umask 002 gives 0500.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << c.archive_mode.value_or(0) << " umask " << c.umask);
    Unpack u;
    // A program of an earlier run, writable by all: its mode does not carry over.
    fs::create_directories(u.dest);
    write_file(u.dest / "llama-server", "old");
    fs::permissions(u.dest / "llama-server", fs::perms::all);
    // The mask holds only for this iteration; the destructor restores it at the end of the loop
    // body.
    Umask mask(c.umask);
    auto r = u.run({{"bin/llama-server", "prog", c.archive_mode}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_file(u.dest / "llama-server"), "prog");
    EXPECT_EQ(mode_of(u.dest / "llama-server"), c.installed);
  }
}

TEST(Unpack, EntryInflatingPastItsDeclaredSizeIsRefusedAndLeavesNothing) {
  // 1 MiB of zeros, while set_declared_size records only 1024 bytes for the entry, so inflating
  // runs past the declared size.
  const std::string zeros(std::size_t{1} << 20, '\0');
  // Both compressed and stored entries are checked.
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflate" : "stored");
    Unpack u;
    write_zip(u.archive, {{"libllama.so", "GOOD", kFile | 0644},
                          {"bin/llama-server", zeros, kFile | 0755, deflate},
                          {"libggml.so", "NEVER", kFile | 0644}});
    set_declared_size(u.archive, "bin/llama-server", 1024);
    EXPECT_EQ(error_of(unpack_engine(u.archive, u.dest)), "Zip archive inconsistent");
    // The engine folder this call made is gone with everything written into it.
    EXPECT_FALSE(fs::exists(u.dest));
    EXPECT_TRUE(fs::exists(u.dest.parent_path()));
  }
  // A folder that was there before stays, and so do files the archive did not write.
  Unpack u;
  fs::create_directories(u.dest);
  write_file(u.dest / "notes.txt", "mine");
  write_zip(u.archive,
            {{"libllama.so", "GOOD", kFile | 0644}, {"llama-server", zeros, kFile | 0755, true}});
  set_declared_size(u.archive, "llama-server", 100);
  EXPECT_EQ(error_of(unpack_engine(u.archive, u.dest)), "Zip archive inconsistent");
  // A dest that existed before stays with notes.txt, but the library this call wrote before
  // failing is removed.
  EXPECT_EQ(names_in(u.dest), std::set<std::string>{"notes.txt"});
}

TEST(Unpack, CapOnTheWholeOutputIsSixteenTimesTheArchiveAtLeast64MiB) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  const struct {
    std::uint64_t archive, cap;
  } cases[] = {
      {0, 64 * MiB},
      {1, 64 * MiB},
      {4 * MiB, 64 * MiB},
      {4 * MiB + 1, 64 * MiB + 16},
      {std::uint64_t{1} << 30, std::uint64_t{16} << 30},
      {UINT64_MAX / 16, UINT64_MAX / 16 * 16},
      {UINT64_MAX / 16 + 1, UINT64_MAX},
      {UINT64_MAX, UINT64_MAX},
  };
  // Sixteen times the archive, floored at 64 MiB and saturating at UINT64_MAX: 4 MiB + 1 gives 64
  // MiB + 16, just past the floor, while UINT64_MAX / 16 + 1 times sixteen would overflow, so it
  // gives UINT64_MAX.
  for (const auto& c : cases) EXPECT_EQ(aiget::unpack_cap(c.archive), c.cap) << c.archive;
}

TEST(Unpack, ArchiveThatWouldUnpackPastTheCapIsRefusedBeforeWriting) {
  // Honest sizes: 65 MiB of zeros pack into well under 1 MiB.
  const std::string zeros(65 * (std::size_t{1} << 20), '\0');
  Unpack u;
  write_zip(u.archive,
            {{"llama-server", "prog", kFile | 0755}, {"libllama.so", zeros, kFile | 0644, true}});
  // Below 1 MiB the cap is the 64 MiB floor, which 65 MiB exceeds; the assertion keeps that
  // premise true.
  ASSERT_LT(fs::file_size(u.archive), std::uintmax_t{1} << 20);
  const sys::Status refused = unpack_engine(u.archive, u.dest);
  EXPECT_EQ(error_of(refused), aiget::kUnpackTooLarge.text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), sys::ErrorKind::too_large);
  // Refused before any write: dest is never created, not even for llama-server, the first entry.
  EXPECT_FALSE(fs::exists(u.dest));
  // A lying central directory counts as much: a few bytes declared as 3 GiB.
  Unpack v;
  fs::create_directories(v.dest);
  write_file(v.dest / "llama-server", "old");
  write_zip(v.archive, {{"libllama.so", "tiny", kFile | 0644}});
  // 3u << 30 is 3 GiB, far past the 64 MiB floor that applies to this tiny archive, so the
  // declared size alone causes the refusal.
  set_declared_size(v.archive, "libllama.so", 3u << 30);
  const sys::Status lied = unpack_engine(v.archive, v.dest);
  EXPECT_EQ(error_of(lied), aiget::kUnpackTooLarge.text);
  ASSERT_FALSE(lied);
  EXPECT_EQ(lied.error().kind(), sys::ErrorKind::too_large);
  // The existing folder keeps its old program, and libllama.so is never written.
  EXPECT_EQ(names_in(v.dest), std::set<std::string>{"llama-server"});
  EXPECT_EQ(read_file(v.dest / "llama-server"), "old");
}

TEST(Unpack, DestinationErrorsAreThoseOfTheCallThatFailed) {
  Unpack u;
  write_file(u.root / "file", "x");
  write_zip(u.archive, {{"llama-server", "prog", kFile | 0755}});
  const struct {
    fs::path dest;
    std::string error;
  } cases[] = {
      {u.root / "file" / "e-0123", "Not a directory (os error 20)"},
      {u.root / "file" / "deeper" / "e-0123", "Not a directory (os error 20)"},
      {u.root / "file", "File exists (os error 17)"},
  };
  // Each error is the OS error of the failing step: a file among the parents gives ENOTDIR (20),
  // and a dest that is itself a file gives EEXIST (17); the file stays as it was.
  for (const auto& c : cases) EXPECT_EQ(error_of(unpack_engine(u.archive, c.dest)), c.error);
  EXPECT_EQ(read_file(u.root / "file"), "x");
  // Missing parents are made.
  EXPECT_TRUE(unpack_engine(u.archive, u.root / "a" / "b" / "e-0123"));
  EXPECT_EQ(read_file(u.root / "a" / "b" / "e-0123" / "llama-server"), "prog");
}

TEST(Unpack, ProgramNeverBecomesALinkToItself) {
  // The link's name differs from the program's only in letter case; its output name is the
  // program's, which is what it points at.
  const std::vector<ZipEntry> archives[] = {
      {{"bin/llama-server", "prog", kFile | 0755},
       {"bin/LLAMA-SERVER", "llama-server", kLink | 0777}},
      {{"bin/Llama-Server", "prog", kFile | 0755},
       {"bin/LLAMA-SERVER", "llama-server", kLink | 0777},
       {"bin/libllama.so", "L", kFile | 0644}},
  };
  // Only the program's name is lowered, so LLAMA-SERVER as a link gets the output name
  // llama-server, the same as its target; the program must stay a regular file with its content.
  for (const auto& entries : archives) {
    Unpack u;
    auto r = u.run(entries);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(fs::is_symlink(u.dest / "llama-server"));
    EXPECT_EQ(read_file(u.dest / "llama-server"), "prog");
  }
  // A program of an earlier run is not destroyed by such a link either.
  Unpack u;
  fs::create_directories(u.dest);
  write_file(u.dest / "llama-server", "old");
  // With no program in the archive, the link still does not replace the earlier program, and the
  // run succeeds because that program is already present.
  auto r = u.run(
      {{"bin/LLAMA-SERVER", "llama-server", kLink | 0777}, {"bin/libllama.so", "L", kFile | 0644}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(fs::is_symlink(u.dest / "llama-server"));
  EXPECT_EQ(read_file(u.dest / "llama-server"), "old");
}

}  // namespace
