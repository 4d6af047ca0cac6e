// Copying a file over another: room checked first, holes kept, no work file left behind.
#include "sys/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fault_env.h"
#include "headless_client.h"
#include "sys/error.h"

namespace ordra::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

// A folder on the memory file system, so that a copy from it to the test's disk crosses file
// systems and takes the read-and-write path.
class ShmDir {
 public:
  // mkdtemp replaces the six X's in place, so it needs the writable buffer of a std::string rather
  // than a literal.
  ShmDir() {
    std::string tmpl = "/dev/shm/ordra-copy-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  // remove_all also takes whatever a failed case left inside the folder.
  ~ShmDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `size` bytes of which only the given parts hold data; the rest are holes.
void write_sparse(const fs::path& path, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::string>>& parts) {
  // O_TRUNC drops any earlier content of the same name, so no old data sits where holes are meant
  // to be.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (const auto& [at, bytes] : parts) {
    // pwrite at an offset beyond the end leaves the range it skips unwritten, and that range is a
    // hole.
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  }
  // The file is brought to its full size after the last part; for 8 MiB with the last part at 5
  // MiB + 7, the roughly 3 MiB that follow it are a hole as well.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Compared in large blocks: a byte-wise read of a few MiB is slow under the sanitizers.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // Unequal counts mean unequal lengths. A final short block is compared before the loop ends,
    // which happens only when both reads return zero in the same round.
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

std::uint64_t allocated(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // st_blocks counts 512-byte units whatever the file system's block size is, so this product is
  // the space the file takes on disk.
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Data at 0, at 3 MiB (64 KiB of it) and at 5 MiB + 7 comes to about 64 KiB, so a copy that keeps
// the holes takes far less than 1 MiB on disk.
const std::vector<std::pair<std::uint64_t, std::string>> kSparseParts = {
    {0, "head"}, {3 * kMiB, std::string(64 * 1024, 'd')}, {5 * kMiB + 7, "mid"}};

TEST(CopyFile, HolesStayHoles) {
  TempDir dir;
  ShmDir shm;
  // The same file system (copy_file_range) and another one (reads and writes).
  for (const fs::path& from : {dir / "src.gguf", shm.path() / "src.gguf"}) {
    write_sparse(from, 8 * kMiB, kSparseParts);
    const fs::path to = dir / "model.gguf";
    // An existing target with other content, so the copy has to replace it.
    write_file(to, "old");
    auto copied = sys::copy_file_replacing(from.string(), to.string());
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(*copied, sys::CopyOutcome::Copied);
    EXPECT_EQ(fs::file_size(to), 8 * kMiB) << from;
    EXPECT_TRUE(same_bytes(to, from)) << from;
    // A dense copy would take all 8 MiB, so less than 1 MiB allocated shows that the holes were
    // kept.
    EXPECT_LT(allocated(to), 1 * kMiB) << from;
    // On the second pass, src.gguf in dir is the one the first pass wrote; the set shows that no
    // work file is left beside the target.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"model.gguf", "src.gguf"})) << from;
  }
}

// The dense source holds 1 MiB of data, so 1 MiB - 1 free is one byte short and 1 MiB is just
// enough. The sparse source is 16 MiB long but holds only about 64 KiB of data, so 1 MiB fits and
// 4096 bytes does not. The room the copy asks for therefore follows the file's data, not its
// length.
TEST(CopyFile, WithoutRoomNothingIsWritten) {
  const struct {
    const char* name;
    bool sparse;
    std::uint64_t free;
    bool fits;
  } cases[] = {
      {"dense, one byte short", false, 1 * kMiB - 1, false},
      {"dense, exactly enough", false, 1 * kMiB, true},
      {"sparse, room for its data only", true, 1 * kMiB, true},
      {"sparse, not even its data", true, 4096, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path from = dir / "new.gguf";
    if (c.sparse) {
      write_sparse(from, 16 * kMiB, kSparseParts);
    } else {
      write_file(from, std::string(1 * kMiB, 'n'));
    }
    // The target lives in its own folder, so the name check at the end sees only what the copy
    // leaves beside it, not the source.
    fs::create_directory(dir / "own");
    const fs::path to = dir / "own" / "model.gguf";
    write_file(to, "old model");
    FaultEnv env;
    env.free_space(c.free);
    auto copied = sys::copy_file_replacing(from.string(), to.string(), env);
    if (c.fits) {
      ASSERT_TRUE(copied) << c.name << ": " << copied.error().text();
      EXPECT_TRUE(same_bytes(to, from)) << c.name;
    } else {
      ASSERT_FALSE(copied) << c.name;
      EXPECT_EQ(copied.error().text(), "No space left on device (os error 28)") << c.name;
      // A refused copy leaves the old target's content untouched.
      EXPECT_EQ(read_file(to), "old model") << c.name;
      // Refused before a work file was even made.
      EXPECT_EQ(env.calls(FaultEnv::Write) + env.calls(FaultEnv::Truncate), 0) << c.name;
    }
    // Whether the copy succeeded or not, the target's folder holds nothing but model.gguf.
    EXPECT_EQ(names_in(dir / "own"), std::set<std::string>{"model.gguf"}) << c.name;
  }
}

// Each case fails one step on its nth call with EIO. Read and Write are failed on their second
// call with a source on the memory file system, because only that path reads and writes. The 3 MiB
// source makes that path call each of them more than once.
TEST(CopyFile, AFailedStepRemovesTheWorkFile) {
  const struct {
    FaultEnv::Op op;
    int nth;
    bool other_file_system;
  } cases[] = {
      {FaultEnv::FreeBytes, 1, false}, {FaultEnv::Open, 1, false},  // the source
      {FaultEnv::Open, 2, false},                                   // the target's folder
      {FaultEnv::Open, 3, false},                                   // the work file
      {FaultEnv::Read, 2, true},       {FaultEnv::Write, 2, true},   {FaultEnv::Truncate, 1, false},
      {FaultEnv::Sync, 1, false},      {FaultEnv::Rename, 1, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ShmDir shm;
    const fs::path from = (c.other_file_system ? shm.path() : dir.path()) / "new.gguf";
    write_file(from, std::string(3 * kMiB, 'n'));
    fs::create_directory(dir / "own");
    const fs::path to = dir / "own" / "model.gguf";
    write_file(to, "old model");
    FaultEnv env;
    env.fail(c.op, c.nth, EIO);
    auto copied = sys::copy_file_replacing(from.string(), to.string(), env);
    ASSERT_FALSE(copied) << c.op;
    // The EIO number and its text come through the copy unchanged.
    EXPECT_EQ(copied.error().text(), "Input/output error (os error 5)") << c.op;
    // A call count equal to nth shows that the copy stopped at the failed call and did not retry
    // it.
    EXPECT_EQ(env.calls(c.op), c.nth) << c.op;
    EXPECT_EQ(read_file(to), "old model") << c.op;
    EXPECT_EQ(names_in(dir / "own"), std::set<std::string>{"model.gguf"}) << c.op;
  }
}

// Sets the process umask for its scope.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is kept here so the destructor can restore it; the
  // mask holds for the whole process while the object lives.
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }

 private:
  mode_t before_;
};

std::string octal(mode_t mode) {
  char text[16];
  // The leading 0 makes 0755 read "0755" and 0 read "00", so failures print in the usual octal
  // form.
  std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
  return text;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  return st.st_mode & 07777;
}

// Each expected mode equals source & ~umask & 0755. For example 04777 with umask 002 gives 04775,
// and the 0755 cap removes setuid and group write, leaving 0755. Likewise 0666 with 002 gives 0664
// and then 0644, and 0755 with 0227 gives 0550.
TEST(CopyFile, TheCopysModeIsTheSourcesLessTheUmaskAndNeverMoreThan0755) {
  const struct {
    mode_t source;
    mode_t umask;
    mode_t copy;
  } cases[] = {
      {0755, 022, 0755},  {0750, 022, 0750}, {0644, 022, 0644}, {0700, 077, 0700},
      {0777, 022, 0755},  {0777, 077, 0700}, {0777, 0, 0755},   {04777, 002, 0755},
      {02775, 002, 0755}, {06755, 0, 0755},  {01777, 0, 0755},  {0666, 002, 0644},
      {0600, 0, 0600},    {0444, 0, 0444},   {0511, 0, 0511},   {0755, 0227, 0550},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path from = dir / "llama-server";
    write_file(from, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(from.c_str(), c.source), 0);
    fs::create_directory(dir / "own");
    const fs::path to = dir / "own" / "llama-server";
    write_file(to, "old");
    // The old target is made 0777, so a copy that kept the target's earlier mode would show up in
    // the check.
    ASSERT_EQ(::chmod(to.c_str(), 0777), 0);
    // NotPlain only gives the Result a value before the scoped call assigns it.
    sys::Result<sys::CopyOutcome> copied = sys::CopyOutcome::NotPlain;
    {
      // The umask is changed only around the copy, so the test's own file setup uses the usual
      // mask.
      ScopedUmask mask(c.umask);
      copied = sys::copy_file_replacing(from.string(), to.string());
    }
    const std::string name = "source " + octal(c.source) + ", umask " + octal(c.umask);
    ASSERT_TRUE(copied) << name << ": " << copied.error().text();
    EXPECT_EQ(*copied, sys::CopyOutcome::Copied) << name;
    EXPECT_EQ(octal(mode_of(to)), octal(c.copy)) << name;
    EXPECT_EQ(read_file(to), "#!/bin/sh\n") << name;
  }
}

// Judging by the cases, a work file name is a dot, a non-empty target name, ".copy-" and exactly
// twelve lower-case hex digits, with nothing after them.
TEST(CopyFile, WorkFileNames) {
  const struct {
    const char* name;
    bool work;
  } cases[] = {
      {".model.gguf.copy-0123456789ab", true},
      {".llama-server.copy-a1b2c3d4e5f6", true},
      {".x.copy-ffffffffffff", true},
      {"model.gguf.copy-0123456789ab", false},    // no leading dot
      {"..copy-0123456789ab", false},             // no target name
      {".model.gguf.copy-0123456789AB", false},   // upper-case digits
      {".model.gguf.copy-0123456789a", false},    // 11 digits
      {".model.gguf.copy-0123456789abc", false},  // 13 digits
      {".model.gguf.copy-0123456789ag", false},
      {".model.gguf.copy-0123456789ab.part", false},
      {".model.gguf.part", false},
      {".model.gguf-0123456789ab", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::is_copy_work_file_name(c.name), c.work) << c.name;
}

TEST(CopyFile, SweepRemovesOnlyStaleWorkFiles) {
  TempDir dir;
  const fs::path own = dir / "ai";
  fs::create_directory(own);
  write_file(own / ".model.gguf.copy-0123456789ab", std::string(4096, 'w'));
  write_file(own / ".llama-server.copy-a1b2c3d4e5f6", "w");
  const std::set<std::string> kept = {"model.gguf",
                                      ".model.gguf.copy-0123",
                                      "x.copy-0123456789ab",
                                      ".model.gguf.copy-0123456789AB",
                                      ".sub.copy-0123456789ab",
                                      ".link.copy-0123456789ab"};
  // The two remaining names in `kept` are not plain files: they are made below as a folder and a
  // symlink.
  for (const char* name : {"model.gguf", ".model.gguf.copy-0123", "x.copy-0123456789ab",
                           ".model.gguf.copy-0123456789AB"}) {
    write_file(own / name, "keep");
  }
  fs::create_directory(own / ".sub.copy-0123456789ab");
  write_file(dir / "outside", "outside");
  // The symlink bears a valid work file name but points outside the folder; the check that outside
  // still reads "outside" shows its target was left alone.
  fs::create_symlink(dir / "outside", own / ".link.copy-0123456789ab");

  // The two files with valid names are the only entries that should go; names that differ
  // slightly, the folder and the symlink should all stay.
  sys::remove_stale_copy_work_files(own.string());
  EXPECT_EQ(names_in(own), kept);
  EXPECT_EQ(read_file(dir / "outside"), "outside");
  // A missing folder is no failure.
  sys::remove_stale_copy_work_files((dir / "missing").string());
}

// Sweeps the folder at the moment the copy flushes its work file.
class SweepAtFlush : public sys::FsEnvWrapper {
 public:
  explicit SweepAtFlush(fs::path folder)
      : sys::FsEnvWrapper(sys::FsEnv::real()), folder_(std::move(folder)) {}
  // The sweep runs while the copy's work file exists and is being flushed; the flush is then
  // passed on to the real environment.
  sys::Status fdatasync(int fd) override {
    sys::remove_stale_copy_work_files(folder_.string());
    ++sweeps;
    return target().fdatasync(fd);
  }
  int sweeps = 0;

 private:
  fs::path folder_;
};

TEST(CopyFile, ASweepDuringACopyLeavesItsWorkFile) {
  TempDir dir;
  const fs::path from = dir / "new.gguf";
  write_file(from, std::string(256 * 1024, 'n'));
  fs::create_directory(dir / "own");
  const fs::path to = dir / "own" / "model.gguf";
  write_file(to, "old model");
  SweepAtFlush env(dir / "own");
  auto copied = sys::copy_file_replacing(from.string(), to.string(), env);
  ASSERT_TRUE(copied) << copied.error().text();
  // The 256 KiB copy flushes its work file exactly once, so the sweep ran exactly once mid-copy.
  EXPECT_EQ(env.sweeps, 1);
  EXPECT_TRUE(same_bytes(to, from));
  // The copy succeeded although a sweep ran in the middle of it, and afterwards only the target
  // remains.
  EXPECT_EQ(names_in(dir / "own"), std::set<std::string>{"model.gguf"});
}

}  // namespace
}  // namespace ordra::testing
