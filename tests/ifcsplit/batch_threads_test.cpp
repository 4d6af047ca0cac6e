// The chunked copy pass on several threads: any chunk size, ring size and thread count gives
// the same pieces as one thread reading the whole input at once, and a failure in any thread
// stops the pass with its own text and leaves no work file.
#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

#include "fault_env.h"
#include "ifcsplit/plan/piece_shares.h"
#include "ifcsplit/write/copy_pass.h"
#include "support.h"
#include "sys/error.h"

namespace ifctest {
namespace {

using ifcsplit::BatchSetup;
using ordra::testing::FaultEnv;

// Every file of a finished split: name -> bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = read_file(e.path());
  return out;
}

struct Split {
  std::vector<ifcsplit::SplitPiece> pieces;
  std::map<std::string, std::string> files;
};

Split split_with(const fs::path& model, const fs::path& out, const BatchSetup& setup) {
  auto pieces = ifcsplit::split_ifc_file(model, out, {}, setup);
  EXPECT_TRUE(pieces) << pieces.error().text();
  if (!pieces) return {};
  return {*pieces, files_in(out)};
}

// The models: every fixture, plus synthetic ones whose walls outgrow chunks and write
// buffers, over one and over two batches.
std::vector<fs::path> models(const fs::path& tmp) {
  std::vector<fs::path> out = fixture_models();
  write_file(tmp / "big-walls.ifc", many_storeys(5, 1500000));
  write_file(tmp / "two-batches.ifc", many_storeys(70, 3000));
  out.push_back(tmp / "big-walls.ifc");
  out.push_back(tmp / "two-batches.ifc");
  return out;
}

TEST(CopyPass, EveryChunkingGivesTheSamePieces) {
  REQUIRE_FIXTURES();
  TempFolder tmp;
  // One thread reading the whole input as one chunk is the reference.
  const BatchSetup reference{1, std::size_t{1} << 26, 1};
  const BatchSetup setups[] = {
      {1, 1, 1},         // one thread; every instance longer than a chunk
      {2, 64, 2},        // one writer behind a ring of two tiny chunks
      {5, 4096, 3},      // four writers; instances straddle every chunk border
      {3, 100000, 2},    // two writers; the big walls outgrow the chunks
      {9, 1u << 20, 8},  // more writers than most models have pieces
      {},                // the default
  };
  for (const fs::path& model : models(tmp.path())) {
    SCOPED_TRACE(model.filename().string());
    const Split expected = split_with(model, tmp / "ref", reference);
    EXPECT_EQ(expected.files.size(), expected.pieces.size());
    for (const BatchSetup& setup : setups) {
      SCOPED_TRACE(
          cat("threads ", setup.threads, ", chunk ", setup.chunk_bytes, ", slots ", setup.slots));
      fs::remove_all(tmp / "out");
      const Split got = split_with(model, tmp / "out", setup);
      EXPECT_EQ(got.pieces, expected.pieces);
      EXPECT_TRUE(got.files == expected.files);
    }
    fs::remove_all(tmp / "ref");
  }
}

// A failing read or write in any thread, at every call in turn: the split answers that
// failure's text and leaves no file, the other threads having stopped.
TEST(CopyPass, AFailureInAnyThreadStopsThePass) {
  TempFolder tmp;
  // Four walls longer than a write buffer: each writer writes while the reader still reads.
  write_file(tmp / "m.ifc", many_storeys(4, 1500000));
  const BatchSetup setup{5, 262144, 4};
  struct Fault {
    FaultEnv::Op op;
    int err;
  };
  const Fault faults[] = {{FaultEnv::Write, ENOSPC}, {FaultEnv::Read, EIO}};
  FaultEnv env;
  ASSERT_TRUE(ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "ref", {}, setup));
  const auto expected = files_in(tmp / "ref");
  for (const Fault& f : faults) {
    env.reset();
    fs::remove_all(tmp / "out");
    ASSERT_TRUE(ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", {}, setup, env));
    const int calls = env.calls(f.op);
    ASSERT_GT(calls, 8);
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(cat("call ", nth, " of kind ", static_cast<int>(f.op)));
      fs::remove_all(tmp / "out");
      env.reset();
      env.fail(f.op, nth, f.err);
      auto r = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", {}, setup, env);
      if (r) {
        // Only a piece name may fail to read: that piece is then nameless.
        EXPECT_EQ(f.op, FaultEnv::Read);
        continue;
      }
      EXPECT_EQ(r.error().text(), sys::os_error_text(f.err));
      if (!fs::exists(tmp / "out")) continue;
      // No work file; a piece finished before the failure is whole.
      for (const auto& [name, bytes] : files_in(tmp / "out")) {
        ASSERT_TRUE(expected.contains(name)) << name;
        EXPECT_TRUE(bytes == expected.at(name)) << name;
      }
    }
  }
  // Reads and writes cut short give the same pieces.
  env.reset();
  env.short_transfers(true);
  fs::remove_all(tmp / "out");
  ASSERT_TRUE(ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", {}, setup, env));
  EXPECT_TRUE(files_in(tmp / "out") == expected);
}

TEST(CopyPass, PiecesAreSharedOutEvenlyByBytes) {
  struct Case {
    std::vector<std::uint64_t> bytes;
    std::size_t writers;
    std::vector<std::uint64_t> loads;  // per writer, in writer order
  };
  const Case cases[] = {
      {{10, 10, 10, 10}, 4, {10, 10, 10, 10}},
      {{50, 10, 10, 10, 10, 10}, 2, {50, 50}},
      {{7, 1, 1, 1}, 3, {7, 2, 1}},
      {{5, 5, 5}, 5, {5, 5, 5, 0, 0}},
      {{3, 2}, 1, {5}},
  };
  for (const Case& c : cases) {
    const auto shares = ifcsplit::share_pieces(c.bytes, c.writers);
    ASSERT_EQ(shares.size(), c.writers);
    ifcsplit::MarkBits seen = 0;
    std::vector<std::uint64_t> loads;
    for (ifcsplit::MarkBits share : shares) {
      EXPECT_EQ(seen & share, 0u) << "a piece with two writers";
      seen |= share;
      std::uint64_t load = 0;
      for (std::size_t k = 0; k < c.bytes.size(); ++k)
        if (share >> k & 1) load += c.bytes[k];
      loads.push_back(load);
    }
    EXPECT_EQ(seen, (ifcsplit::MarkBits{1} << c.bytes.size()) - 1);
    EXPECT_EQ(loads, c.loads);
  }
}

}  // namespace
}  // namespace ifctest
