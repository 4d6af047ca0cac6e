// The memory files that carry raw bodies and raw answers between the web process and the
// program: what a receiver relies on is that a sealed file can no longer change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/gtk/memfd.h"
#include "framework/gtk/raw_answer.h"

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
  // Size fixed but contents still writable: not enough.
  ASSERT_EQ(fcntl(plain, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(memfd::is_sealed(plain));
  close(plain);

  char name[] = "/tmp/ordra-memfd-XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);
  EXPECT_FALSE(memfd::is_sealed(file));
  close(file);
}

TEST(ChannelMemory, FilledAnswerTravelsInItsOwnFileCutToSize) {
  fw::gtk::RawAnswer answer;
  fw::Buffer buffer = answer.allocate(1 << 20);
  auto bytes = pattern(1000);
  std::copy(bytes.begin(), bytes.end(), buffer.data());
  buffer.truncate(bytes.size());  // a read that ended early
  int fd = answer.seal(std::move(buffer));
  ASSERT_GE(fd, 0);
  expect_frozen(fd);
  EXPECT_EQ(memfd::size_of(fd), 1000);
  EXPECT_EQ(contents(fd), std::string(bytes.begin(), bytes.end()));
  close(fd);
}

TEST(ChannelMemory, AnswerStillHeldElsewhereIsCopiedAndStaysReadable) {
  fw::gtk::RawAnswer answer;
  fw::Buffer buffer = answer.allocate(64 * 1024);
  auto bytes = pattern(64 * 1024);
  std::copy(bytes.begin(), bytes.end(), buffer.data());
  fw::Buffer kept = buffer;  // a command that kept a copy
  int fd = answer.seal(std::move(buffer));
  ASSERT_GE(fd, 0);
  expect_frozen(fd);
  EXPECT_EQ(contents(fd), std::string(bytes.begin(), bytes.end()));
  // The kept copy's mapping was neither cut nor frozen under it.
  EXPECT_EQ(std::string(kept.view()), std::string(bytes.begin(), bytes.end()));
  kept.data()[0] ^= 1;
  close(fd);
}

TEST(ChannelMemory, HeapAnswerIsCopiedIntoASealedFile) {
  fw::gtk::RawAnswer answer;
  fw::Buffer heap = fw::Buffer::copy_of(std::string_view("not from the allocator"));
  int fd = answer.seal(heap);
  ASSERT_GE(fd, 0);
  expect_frozen(fd);
  EXPECT_EQ(contents(fd), "not from the allocator");
  close(fd);
}

TEST(ChannelMemory, EmptyAnswerIsAnEmptySealedFile) {
  fw::gtk::RawAnswer answer;
  fw::Buffer buffer = answer.allocate(4096);
  buffer.truncate(0);
  int fd = answer.seal(std::move(buffer));
  ASSERT_GE(fd, 0);
  expect_frozen(fd);
  EXPECT_EQ(memfd::size_of(fd), 0);
  close(fd);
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
