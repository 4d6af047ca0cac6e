/*
 * Exercises sys::Dir, a handle on an opened folder. open_work accepts only a plain file of one
 * link. real_path follows the folder after a rename and fails once the folder is gone. A file from
 * open_unnamed has no name in the folder until link_as gives it one, and link_as fails when that
 * name is taken.
 */
#include "sys/dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "headless_client.h"
#include "sys/error.h"

namespace {

namespace fs = std::filesystem;
using ordra::testing::read_file;
using ordra::testing::TempDir;
using ordra::testing::write_file;

// What a work file may be: only a plain file of one link is opened, and only then emptied.
TEST(DirOpenWork, OpensOnlyPlainFilesOfOneLink) {
  TempDir tmp;
  write_file(tmp / "outside.txt", "outside");
  write_file(tmp / "plain.part", "old");
  ASSERT_EQ(::symlink((tmp / "outside.txt").c_str(), (tmp / "link.part").c_str()), 0);
  // hard.part is a second link to outside.txt, so emptying it would empty outside.txt as well.
  ASSERT_EQ(::link((tmp / "outside.txt").c_str(), (tmp / "hard.part").c_str()), 0);
  // Opening a FIFO for writing with no reader fails at once with ENXIO instead of blocking.
  ASSERT_EQ(::mkfifo((tmp / "fifo.part").c_str(), 0600), 0);
  fs::create_directory(tmp / "dir.part");
  auto dir = sys::Dir::open(tmp.path());
  ASSERT_TRUE(dir) << dir.error().text();
  struct Case {
    const char* name;
    bool create;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {"new.part", true, ""},
      {"new2.part", false, sys::os_error_text(ENOENT)},
      {"plain.part", false, ""},
      {"link.part", true, sys::os_error_text(ELOOP)},
      {"hard.part", true, sys::os_error_text(ELOOP)},
      {"hard.part", false, sys::os_error_text(ELOOP)},
      // A FIFO without a reader is never waited for.
      {"fifo.part", true, sys::os_error_text(ENXIO)},
      {"dir.part", true, sys::os_error_text(EISDIR)},
  };
  for (const Case& c : cases) {
    // Every case asks for the file to be emptied; of the existing entries only plain.part passes
    // the checks, so only it loses its content.
    auto file = dir->open_work(c.name, c.create, /*empty=*/true);
    // An empty error text stands for a successful open.
    EXPECT_EQ(file ? "" : file.error().text(), c.error) << c.name;
  }
  EXPECT_EQ(read_file(tmp / "plain.part"), "");
  EXPECT_EQ(read_file(tmp / "outside.txt"), "outside");
}

TEST(DirRealPath, FollowsTheFolderWhereverItMoves) {
  TempDir tmp;
  fs::create_directory(tmp / "a");
  auto dir = sys::Dir::open(tmp / "a");
  ASSERT_TRUE(dir);
  fs::rename(tmp / "a", tmp / "b");
  // The handle still refers to the same folder, now found under its new name.
  EXPECT_EQ(dir->real_path().value(), fs::canonical(tmp / "b"));
  fs::remove(tmp / "b");
  EXPECT_EQ(dir->real_path().error().text(), sys::os_error_text(ENOENT));
}

TEST(DirUnnamedFile, GetsItsNameOnlyWhenLinked) {
  TempDir tmp;
  auto dir = sys::Dir::open(tmp.path());
  ASSERT_TRUE(dir);
  auto file = dir->open_unnamed();
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->write_all("data", 4));
  // After the write the file still has no name in the folder.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  ASSERT_TRUE(dir->link_as(*file, "named"));
  EXPECT_EQ(read_file(tmp / "named"), "data");
  // Linking the same file under a name that exists fails with EEXIST and leaves the named file as
  // it is.
  EXPECT_EQ(dir->link_as(*file, "named").error().text(), sys::os_error_text(EEXIST));
}

}  // namespace
