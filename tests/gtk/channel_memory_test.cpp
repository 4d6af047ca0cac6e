// The memory files that carry raw bodies and raw answers between the web process and the
// program: what a receiver relies on is that a sealed file can no longer change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/gtk/answer_pool.h"
#include "framework/gtk/memfd.h"

namespace {

namespace memfd = fw::gtk::memfd;

std::string contents(int fd) {
  std::string out(static_cast<std::size_t>(memfd::size_of(fd)), '\0');
  EXPECT_EQ(memfd::read_at(fd, out.data(), out.size(), 0), static_cast<std::int64_t>(out.size()));
  return out;
}

// A receiver must be able to trust the size and bytes: writing, growing and shrinking fail.
void expect_frozen(int fd) {
  ASSERT_TRUE(memfd::is_sealed(fd));
  EXPECT_EQ(write(fd, "x", 1), -1);
  if (memfd::size_of(fd) > 0) {
    EXPECT_EQ(ftruncate(fd, 0), -1);
  }
  EXPECT_EQ(ftruncate(fd, memfd::size_of(fd) + 4096), -1);
}

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
  return bytes;
}

TEST(ChannelMemory, SealedCopyHoldsTheBytesAndCannotChange) {
  auto bytes = pattern(3 * 1024 * 1024 + 5);
  int fd = memfd::sealed_copy(bytes.data(), bytes.size());
  ASSERT_GE(fd, 0);
  expect_frozen(fd);
  EXPECT_EQ(contents(fd), std::string(bytes.begin(), bytes.end()));
  close(fd);
}

TEST(ChannelMemory, UnsealedFilesAreRefused) {
  int plain = memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(plain, 0);
  EXPECT_FALSE(memfd::is_sealed(plain));
  EXPECT_FALSE(memfd::is_answer_file(plain));
  // Size fixed but contents still writable: not enough.
  ASSERT_EQ(fcntl(plain, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(memfd::is_sealed(plain));
  EXPECT_FALSE(memfd::is_answer_file(plain));
  close(plain);

  char name[] = "/tmp/ordra-memfd-XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);
  EXPECT_FALSE(memfd::is_sealed(file));
  EXPECT_FALSE(memfd::is_answer_file(file));
  close(file);
}

// What a web process can do with the descriptor of a kept answer file: read it, nothing more,
// also after reopening it writable through /proc.
void expect_read_only(int fd) {
  ASSERT_TRUE(memfd::is_answer_file(fd));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  std::int64_t size = memfd::size_of(fd);
  EXPECT_EQ(write(fd, "x", 1), -1);
  EXPECT_EQ(ftruncate(fd, 0), -1);
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int again = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (again >= 0) {
    EXPECT_EQ(pwrite(again, "x", 1, 0), -1);
    EXPECT_EQ(ftruncate(again, 0), -1);
    EXPECT_EQ(ftruncate(again, size + 4096), -1);
    EXPECT_EQ(fallocate(again, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096), -1);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, again, 0), MAP_FAILED);
    void* ro = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, again, 0);
    ASSERT_NE(ro, MAP_FAILED);
    EXPECT_EQ(mprotect(ro, 4096, PROT_READ | PROT_WRITE), -1);
    munmap(ro, 4096);
    close(again);
  }
  EXPECT_EQ(memfd::size_of(fd), size);
}

std::string head_of(int fd, std::size_t size) {
  std::string out(size, '\0');
  EXPECT_EQ(memfd::read_at(fd, out.data(), size, 0), static_cast<std::int64_t>(size));
  return out;
}

void fill(fw::Buffer& buffer, const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), buffer.data());
}

TEST(AnswerPool, FilledAnswerTravelsInItsOwnFileReadOnly) {
  fw::gtk::AnswerPool pool;
  fw::Buffer buffer = pool.allocate(1 << 20);
  auto bytes = pattern(1000);
  fill(buffer, bytes);
  buffer.truncate(bytes.size());  // a read that ended early
  auto shared = pool.share(std::move(buffer));
  ASSERT_GE(shared.fd, 0);
  EXPECT_EQ(shared.length, 1000u);
  EXPECT_NE(shared.token, 0u);
  expect_read_only(shared.fd);
  EXPECT_EQ(memfd::size_of(shared.fd), 1 << 20);  // the kept file, not cut
  EXPECT_EQ(head_of(shared.fd, 1000), std::string(bytes.begin(), bytes.end()));
  close(shared.fd);
}

TEST(AnswerPool, SmallAnswerHasAFileOfItsOwnThatIsNotKept) {
  fw::gtk::AnswerPool pool;
  fw::Buffer buffer = pool.allocate(5000);
  auto bytes = pattern(5000);
  fill(buffer, bytes);
  auto shared = pool.share(std::move(buffer));
  ASSERT_GE(shared.fd, 0);
  EXPECT_EQ(shared.token, 0u);
  expect_read_only(shared.fd);
  EXPECT_EQ(head_of(shared.fd, 5000), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(pool.kept(), 0u);
  close(shared.fd);
}

TEST(AnswerPool, AnswerStillHeldElsewhereIsCopiedAndStaysReadable) {
  for (std::size_t size : {std::size_t{64 * 1024}, std::size_t{2 << 20}}) {
    fw::gtk::AnswerPool pool;
    fw::Buffer buffer = pool.allocate(size);
    auto bytes = pattern(size);
    fill(buffer, bytes);
    fw::Buffer kept = buffer;  // a command that kept a copy
    auto shared = pool.share(std::move(buffer));
    ASSERT_GE(shared.fd, 0);
    EXPECT_EQ(shared.token, 0u);
    expect_frozen(shared.fd);
    EXPECT_EQ(contents(shared.fd), std::string(bytes.begin(), bytes.end()));
    // The kept copy's mapping was neither cut nor frozen under it, and what it writes now
    // does not reach the copy that was sent.
    EXPECT_EQ(std::string(kept.view()), std::string(bytes.begin(), bytes.end()));
    kept.data()[0] ^= 1;
    EXPECT_EQ(contents(shared.fd)[0], static_cast<char>(bytes[0]));
    close(shared.fd);
  }
}

TEST(AnswerPool, HeapAnswerIsCopiedIntoASealedFile) {
  fw::gtk::AnswerPool pool;
  fw::Buffer heap = fw::Buffer::copy_of(std::string_view("not from the allocator"));
  auto shared = pool.share(heap);
  ASSERT_GE(shared.fd, 0);
  expect_frozen(shared.fd);
  EXPECT_EQ(shared.length, 22u);
  EXPECT_EQ(contents(shared.fd), "not from the allocator");
  close(shared.fd);
}

TEST(AnswerPool, EmptyAnswerIsAnEmptySealedFile) {
  fw::gtk::AnswerPool pool;
  for (std::size_t size : {std::size_t{0}, std::size_t{4096}, std::size_t{1} << 20}) {
    fw::Buffer buffer = pool.allocate(size);
    buffer.truncate(0);
    auto shared = pool.share(std::move(buffer));
    ASSERT_GE(shared.fd, 0);
    EXPECT_EQ(shared.token, 0u);
    expect_frozen(shared.fd);
    EXPECT_EQ(memfd::size_of(shared.fd), 0);
    close(shared.fd);
  }
  // The kept file of the third is free again: nothing waits for a hand-back.
  fw::Buffer again = pool.allocate(1 << 20);
  EXPECT_EQ(pool.kept(), 1u);
}

// A kept file serves again only once its buffer is gone and its token came back.
TEST(AnswerPool, FileIsReusedOnlyAfterItsTokenComesBack) {
  fw::gtk::AnswerPool pool(2);
  fw::Buffer first = pool.allocate(1 << 20);
  const std::uint8_t* memory = first.data();
  auto shared = pool.share(std::move(first));
  ASSERT_GE(shared.fd, 0);
  close(shared.fd);

  fw::Buffer while_lent = pool.allocate(1 << 20);
  EXPECT_NE(while_lent.data(), memory);
  pool.release(shared.token + 1000);  // not a token that was handed out
  pool.release(0);
  fw::Buffer still_lent = pool.allocate(1 << 20);
  EXPECT_NE(still_lent.data(), memory);

  pool.release(shared.token);
  fw::Buffer reused = pool.allocate(1 << 20);
  EXPECT_EQ(reused.data(), memory);
  pool.release(shared.token);  // again: changes nothing while it is lent anew
  fw::Buffer other = pool.allocate(1 << 20);
  EXPECT_NE(other.data(), memory);
  EXPECT_EQ(pool.kept(), 2u);
}

TEST(AnswerPool, BuffersNeverSentAreReusedAndSmallerAsksFitLargerFiles) {
  fw::gtk::AnswerPool pool(1);
  const std::uint8_t* memory = nullptr;
  {
    fw::Buffer dropped = pool.allocate(8 << 20);  // a command that failed after allocating
    memory = dropped.data();
  }
  fw::Buffer smaller = pool.allocate(3 << 20);
  EXPECT_EQ(smaller.data(), memory);
  EXPECT_EQ(smaller.size(), std::size_t{3} << 20);
  EXPECT_EQ(pool.kept(), 1u);
}

TEST(AnswerPool, PoolIsBoundedAndDropsWhatADeadWebProcessNeverGaveBack) {
  fw::gtk::AnswerPool pool(2);
  std::vector<fw::gtk::SharedAnswer> lent;
  for (int i = 0; i < 4; ++i) {
    fw::Buffer b = pool.allocate(1 << 20);
    auto bytes = pattern(1 << 20);
    bytes[0] = static_cast<std::uint8_t>(i);
    fill(b, bytes);
    lent.push_back(pool.share(std::move(b)));
    ASSERT_GE(lent.back().fd, 0);
  }
  EXPECT_EQ(pool.kept(), 2u);
  EXPECT_NE(lent[0].token, 0u);
  EXPECT_NE(lent[1].token, 0u);
  EXPECT_EQ(lent[2].token, 0u);  // beyond the bound: a file of its own
  EXPECT_EQ(lent[3].token, 0u);

  pool.drop_shared();
  EXPECT_EQ(pool.kept(), 0u);
  pool.release(lent[0].token);  // too late: changes nothing
  fw::Buffer fresh = pool.allocate(1 << 20);
  EXPECT_EQ(pool.kept(), 1u);
  // What was sent stays readable for a reader that still has it.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(head_of(lent[static_cast<std::size_t>(i)].fd, 1)[0], static_cast<char>(i));
    close(lent[static_cast<std::size_t>(i)].fd);
  }
}

TEST(AnswerPool, SizesOutsideTheKeptRangeAreNeverKept) {
  fw::gtk::AnswerPool pool(2, 1 << 20, 4 << 20);
  for (std::size_t size : {std::size_t{(1 << 20) - 1}, std::size_t{(4 << 20) + 1}}) {
    fw::Buffer b = pool.allocate(size);
    ASSERT_EQ(b.size(), size);
    auto shared = pool.share(std::move(b));
    ASSERT_GE(shared.fd, 0);
    EXPECT_EQ(shared.token, 0u);
    EXPECT_EQ(memfd::size_of(shared.fd), static_cast<std::int64_t>(size));
    close(shared.fd);
  }
  EXPECT_EQ(pool.kept(), 0u);
}

TEST(ChannelMemory, MappedBodyShowsTheSealedBytes) {
  auto bytes = pattern(2 * 4096 + 17);
  int fd = memfd::sealed_copy(bytes.data(), bytes.size());
  ASSERT_GE(fd, 0);
  const std::uint8_t* map = memfd::map_sealed(fd, bytes.size());
  close(fd);  // the mapping outlives the descriptor
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map), bytes.size()),
            std::string(bytes.begin(), bytes.end()));
  memfd::unmap(const_cast<std::uint8_t*>(map), bytes.size());
}

}  // namespace
