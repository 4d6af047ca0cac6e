/*
 * Tests run_split_job, which splits a model into an existing output folder, and OutputFolderLock,
 * which lets one holder at a time work in a folder. The job removes plain files left in the
 * folder, including unfinished ".part" files, but keeps sub-folders, symbolic links and the files
 * links point to. It fails with the system's message if the folder is missing, and does not create
 * it. Two spellings of one folder share a lock. Concurrent jobs on one folder must end with
 * exactly the files one job alone writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ifcsplit/split_job.h"
#include "ifcsplit/write/output_lock.h"
#include "support.h"

namespace ifctest {
namespace {

// Storeys A and B; the wall sits in A, so both become pieces and B holds no element.
std::string two_storeys() {
  return step_file({
      "#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);",
      "#2=IFCBUILDINGSTOREY('a',$,'A',$,$,$,$,$,.ELEMENT.,0.);",
      "#3=IFCBUILDINGSTOREY('b',$,'B',$,$,$,$,$,.ELEMENT.,0.);",
      "#4=IFCWALL('w',$,'W',$,$,$,$,$,$);",
      "#5=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#4),#2);",
  });
}

TEST(SplitJob, DeletesPlainFilesKeepsFoldersAndLinks) {
  TempFolder tmp;
  write_file(tmp / "m.ifc", two_storeys());
  fs::create_directories(tmp / "out" / "sub");
  write_file(tmp / "out" / "sub" / "keep.txt", "k");
  write_file(tmp / "out" / "01-Old.ifc", "old piece");
  write_file(tmp / "out" / "02-A.ifc.part", "work file");
  write_file(tmp / "out" / "notes.txt", "user file");
  write_file(tmp / "target.txt", "t");
  // One link to a file outside the folder and one dangling link; both must stay, and the target
  // file must be untouched.
  fs::create_symlink(tmp / "target.txt", tmp / "out" / "link");
  fs::create_symlink(tmp / "missing", tmp / "out" / "dangling");

  auto pieces = ifcsplit::run_split_job(tmp / "out", tmp / "m.ifc");
  ASSERT_TRUE(pieces) << pieces.error().text();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp / "out")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The old piece, the ".part" file and notes.txt are gone; the new pieces, both links and sub
  // remain.
  EXPECT_EQ(names, (std::vector<std::string>{"01-A.ifc", "02-B.ifc", "dangling", "link", "sub"}));
  EXPECT_EQ(read_file(tmp / "out" / "sub" / "keep.txt"), "k");
  EXPECT_EQ(read_file(tmp / "target.txt"), "t");
}

TEST(SplitJob, MissingOutputFolderIsASystemError) {
  TempFolder tmp;
  write_file(tmp / "m.ifc", two_storeys());
  auto r = ifcsplit::run_split_job(tmp / "nope", tmp / "m.ifc");
  ASSERT_FALSE(r);
  // The error text is the system message followed by its error number.
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(tmp / "nope"));
}

TEST(SplitJob, SameFileTwiceGivesTheSameFiles) {
  TempFolder tmp;
  write_file(tmp / "m.ifc", two_storeys());
  fs::create_directory(tmp / "out");
  auto first = ifcsplit::run_split_job(tmp / "out", tmp / "m.ifc");
  ASSERT_TRUE(first) << first.error().text();
  std::string a = read_file(tmp / "out" / "01-A.ifc");
  auto second = ifcsplit::run_split_job(tmp / "out", tmp / "m.ifc");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_file(tmp / "out" / "01-A.ifc"), a);
}

// Eight threads take the lock twenty times each and count how many are inside at once; the peak
// must be 1.
TEST(OutputLock, OneHolderPerFolder) {
  TempFolder tmp;
  fs::create_directories(tmp / "a");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Two spellings of one folder must share the lock.
    fs::path spelling = (i % 2) ? tmp / "a" : tmp / "." / "a" / "";
    threads.emplace_back([&, spelling] {
      for (int k = 0; k < 20; ++k) {
        ifcsplit::OutputFolderLock lock(spelling);
        int now = ++inside;
        // most keeps the largest count of holders seen so far.
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

// Holding a's lock while another thread takes b's must not block; if it did, join would never
// return.
TEST(OutputLock, DifferentFoldersDoNotWait) {
  TempFolder tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  ifcsplit::OutputFolderLock a(tmp / "a");
  std::atomic<bool> got{false};
  std::thread t([&] {
    ifcsplit::OutputFolderLock b(tmp / "b");
    got = true;
  });
  t.join();
  EXPECT_TRUE(got.load());
}

// Four jobs race on one output folder. Each must return the reference pieces, and the folder must
// end with exactly the reference files, byte for byte.
TEST(SplitJob, ConcurrentSplitsOfOneFileDoNotDamageEachOther) {
  REQUIRE_FIXTURES();
  TempFolder tmp;
  const fs::path model = *fixture_folder() / "duplex.ifc";
  fs::create_directory(tmp / "ref");
  auto reference = ifcsplit::run_split_job(tmp / "ref", model);
  ASSERT_TRUE(reference) << reference.error().text();

  fs::create_directory(tmp / "out");
  std::vector<sys::Result<std::vector<ifcsplit::SplitPiece>>> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { results[i] = ifcsplit::run_split_job(tmp / "out", model); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, *reference);
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(tmp / "out")) {
    ++files;
    EXPECT_EQ(read_file(e.path()), read_file(tmp / "ref" / e.path().filename())) << e.path();
  }
  // An equal count rules out extra files left behind by a racing job.
  EXPECT_EQ(files, reference->size());
}

}  // namespace
}  // namespace ifctest
