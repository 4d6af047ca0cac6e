/*
 * Tests for the sys filesystem layer: OS error text, millisecond modification times, whole-file
 * atomic replacement, recursive folder creation, directory listing that does not follow links, and
 * the openers that take an environment. Each test works inside its own TempDir. Several tests
 * compare the folder's names before and after a call, which shows that a refused or failed call
 * leaves nothing behind. FaultEnv counts chosen calls and fails them, so the last test can fail
 * the very first open with EMFILE and check what the call did next.
 */
#include "sys/fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "fault_env.h"
#include "headless_client.h"
#include "sys/copy_file.h"
#include "sys/detached.h"
#include "sys/error.h"
#include "sys/fs_nofollow.h"

namespace {

using ordra::testing::FaultEnv;
using ordra::testing::names_in;
using ordra::testing::TempDir;

// The text is the system's message followed by "(os error N)". The second check shows that a
// failed open carries the same form through its error.
TEST(OsErrorText, NamesMessageAndNumber) {
  EXPECT_EQ(sys::os_error_text(2), "No such file or directory (os error 2)");
  auto missing = sys::File::open_read("/nonexistent/ordra/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// Worked numbers: 0 s with 1900000 ns gives 1, because nanoseconds are truncated rather than
// rounded. A negative second count clamps to 0. 1700000000 s with 999999999 ns gives
// 1700000000999.
TEST(MtimeMillis, DropsFractionsAndClampsBefore1970) {
  sys::Metadata m;
  m.mtime_sec = 0;
  m.mtime_nsec = 1900000;
  EXPECT_EQ(sys::mtime_millis(m), 1u);
  m.mtime_sec = -5;
  EXPECT_EQ(sys::mtime_millis(m), 0u);
  m.mtime_sec = 1700000000;
  m.mtime_nsec = 999999999;
  EXPECT_EQ(sys::mtime_millis(m), 1700000000999u);
}

TEST(WriteFileAtomic, ReplacesWholeOrNothing) {
  TempDir dir;
  auto target = dir.path() / "list.json";
  ASSERT_TRUE(sys::write_file_atomic(target, "[\"old\"]"));
  ASSERT_TRUE(sys::write_file_atomic(target, "[\"new\"]"));
  EXPECT_EQ(sys::read_file(target).value(), "[\"new\"]");
  // Created with the usual mode, not owner-only.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once. The expected
  // mode is 0666 with the mask's bits cleared; for example, mask 022 gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // A folder that refuses new files: the write fails and the old content stays.
  ::chmod(dir.path().c_str(), 0500);
  // Root is not stopped by the folder's 0500 mode, so the refusal is only checked for other users.
  // The write must fail and keep the earlier content.
  if (::geteuid() != 0) {
    EXPECT_FALSE(sys::write_file_atomic(target, "[\"lost\"]"));
    EXPECT_EQ(sys::read_file(target).value(), "[\"new\"]");
  }
  ::chmod(dir.path().c_str(), 0700);
  // Any name other than list.json would be a temporary left behind by one of the writes, including
  // the refused one.
  int leftovers = 0;
  auto entries = sys::read_dir(dir.path());
  ASSERT_TRUE(entries);
  for (auto& e : *entries) leftovers += e.name != "list.json";
  EXPECT_EQ(leftovers, 0);
}

// Each path below a folder holding a file, a folder, a link to it and a dangling link: whether
// the folder was made, was there already, or the error of the mkdir that failed.
TEST(CreateDirAll, AnswersMadeThereOrTheFailingMkdirsError) {
  TempDir dir;
  const auto& base = dir.path();
  // Layout: f is a plain file, d a folder, ld a relative link to d, and dang a link whose target
  // does not exist.
  ASSERT_TRUE(sys::write_file_atomic(base / "f", "x"));
  ASSERT_EQ(::mkdir((base / "d").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("d", (base / "ld").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (base / "dang").c_str()), 0);
  struct Case {
    const char* path;
    std::string outcome;
  };
  // A link to a folder counts as already there and can be made into. A dangling link counts as an
  // existing entry, so it and paths below it fail with EEXIST. Paths below a plain file fail with
  // ENOTDIR.
  const Case cases[] = {
      {"new/deeper", "made"},
      {"d", "there"},
      {"ld", "there"},
      {"ld/in", "made"},
      {"f", "File exists (os error 17)"},
      {"f/x", "Not a directory (os error 20)"},
      {"f/x/y", "Not a directory (os error 20)"},
      {"dang", "File exists (os error 17)"},
      {"dang/x", "File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    auto made = sys::create_dir_all(base / c.path);
    // An error becomes its text. Otherwise true means the folder was made and false means it was
    // already there.
    std::string outcome = !made ? made.error().text() : *made ? "made" : "there";
    EXPECT_EQ(outcome, c.outcome) << c.path;
  }
  struct stat st;
  EXPECT_EQ(::stat((base / "new" / "deeper").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // This folder was made through ld, so it lands inside d.
  EXPECT_EQ(::stat((base / "d" / "in").c_str(), &st), 0);
  // Nothing is made where the dangling link points.
  EXPECT_NE(::lstat((base / "nowhere").c_str(), &st), 0);
}

TEST(ReadDir, ReportsEntriesWithoutFollowingLinks) {
  TempDir dir;
  ASSERT_TRUE(sys::create_dir_all(dir.path() / "sub" / "deeper"));
  // The link points at a folder. An entry that followed it would report is_dir, which the check
  // below forbids.
  ASSERT_EQ(::symlink("/etc", (dir.path() / "link").c_str()), 0);
  auto entries = sys::read_dir(dir.path());
  ASSERT_TRUE(entries);
  // Only two entries appear: "sub" and "link". "deeper" is not listed, so the listing does not
  // recurse.
  ASSERT_EQ(entries->size(), 2u);
  for (auto& e : *entries) {
    if (e.name == "link") {
      EXPECT_TRUE(e.meta.is_symlink && !e.meta.is_dir);
    } else {
      EXPECT_EQ(e.name, "sub");
      EXPECT_TRUE(e.meta.is_dir);
    }
  }
  // A missing folder is an error, not an empty list.
  EXPECT_FALSE(sys::read_dir(dir.path() / "missing"));
}

// Every call that opens a file by its path and takes an environment opens through it: a fault
// environment that fails the first open makes the call fail with that error, before anything
// is made on disk.
TEST(FsEnvOpeners, FailTheirOpenWhenTheEnvironmentDoes) {
  using Opener = std::function<sys::Status(const std::filesystem::path&, sys::FsEnv&)>;
  // Reduces each opener's Result<File> to a Status, so every case shares one Opener signature.
  auto opened = [](const sys::Result<sys::File>& f) {
    return f ? sys::Status() : sys::Status(tl::unexpected(f.error()));
  };
  const struct {
    const char* name;
    bool existing;  // the named file is there before the call
    Opener open;
  } cases[] = {
      {"File::open_read", true,
       [&](const auto& p, auto& env) { return opened(sys::File::open_read(p.string(), env)); }},
      {"File::create", false,
       [&](const auto& p, auto& env) { return opened(sys::File::create(p.string(), env)); }},
      {"File::open_write", true,
       [&](const auto& p, auto& env) { return opened(sys::File::open_write(p.string(), env)); }},
      {"open_read_nofollow", true,
       [&](const auto& p, auto& env) { return opened(sys::open_read_nofollow(p.string(), env)); }},
      {"create_nofollow", false,
       [&](const auto& p, auto& env) { return opened(sys::create_nofollow(p.string(), env)); }},
      {"open_write_nofollow", true,
       [&](const auto& p, auto& env) { return opened(sys::open_write_nofollow(p.string(), env)); }},
      {"create_new_nofollow", false,
       [&](const auto& p, auto& env) {
         return opened(sys::create_new_nofollow(p.string(), 0644, env));
       }},
      {"copy_file_replacing (its source)", true,
       [](const auto& p, auto& env) -> sys::Status {
         // Only the source is opened by path here, so the single failed open is the source's. The
         // ".copy" name must never appear in the folder.
         auto copied = sys::copy_file_replacing(p.string(), p.string() + ".copy", env);
         if (!copied) return tl::unexpected(copied.error());
         return {};
       }},
      {"write_private_executable", false,
       [](const auto& p, auto& env) -> sys::Status {
         // Writes into the folder that holds "file", under a name starting with "x-". The
         // unchanged name set below shows that no such file was left.
         auto written = sys::write_private_executable(p.parent_path().string(), "x-", "#!", env);
         if (!written) return tl::unexpected(written.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "file";
    // Existing cases need the file present, so that the open fails only through the environment
    // and "kept" can be checked afterwards.
    if (c.existing) {
      ASSERT_TRUE(sys::write_file_atomic(file, "kept"));
    }
    const auto before = names_in(dir.path());
    FaultEnv env;
    // Fails the first Open with EMFILE. The call count checked below shows that each opener stops
    // after that one attempt.
    env.fail(FaultEnv::Open, 1, EMFILE);
    auto done = c.open(file, env);
    // A success means the call opened the file without going through the environment.
    if (done) {
      ADD_FAILURE() << c.name << " opened past the environment";
      continue;
    }
    EXPECT_EQ(done.error().text(), "Too many open files (os error 24)") << c.name;
    EXPECT_TRUE(done.error().is_os(EMFILE)) << c.name;
    EXPECT_EQ(env.calls(FaultEnv::Open), 1) << c.name;
    // The names match those from before the call, so nothing was created, not even a temporary.
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
    if (c.existing) {
      EXPECT_EQ(sys::read_file(file).value(), "kept") << c.name;
    }
  }
}

}  // namespace
