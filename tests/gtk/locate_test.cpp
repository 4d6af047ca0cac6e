// Where the program finds the files installed beside it.
#include "framework/gtk/locate.h"

#include <gtest/gtest.h>

#include "sys/fs.h"

namespace {

class Locate : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ordra-locate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string folder(const std::string& name) {
    auto p = root_ / name;
    EXPECT_TRUE(sys::create_dir_all(p));
    return p.native();
  }
  sys::Path root_;
};

TEST_F(Locate, FirstFolderHoldingTheFileWins) {
  std::string empty = folder("empty"), first = folder("first"), second = folder("second");
  ASSERT_TRUE(sys::write_file_atomic(sys::Path(first) / "lib.so", "a"));
  ASSERT_TRUE(sys::write_file_atomic(sys::Path(second) / "lib.so", "b"));
  EXPECT_EQ(fw::gtk::first_folder_with({"", empty, first, second}, "lib.so"), first);
  EXPECT_EQ(fw::gtk::first_folder_with({empty}, "lib.so"), std::nullopt);
}

TEST_F(Locate, AFolderOfThatNameDoesNotCount) {
  std::string decoy = folder("decoy"), real = folder("real");
  folder("decoy/lib.so");
  ASSERT_TRUE(sys::write_file_atomic(sys::Path(real) / "lib.so", "a"));
  EXPECT_EQ(fw::gtk::first_folder_with({decoy, real}, "lib.so"), real);
}

TEST(LocateProgram, ProgramFolderIsTheTestBinarysFolder) {
  auto here = fw::gtk::program_folder();
  ASSERT_TRUE(here);
  auto meta = sys::metadata(sys::Path(*here) / "gtk_host_test");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_file);
}

}  // namespace
