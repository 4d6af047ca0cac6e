#include "ifcsplit/write/copy_pass.h"

#include <algorithm>
#include <string>
#include <thread>

#include "ifcsplit/base/work_crew.h"
#include "ifcsplit/plan/piece_shares.h"
#include "ifcsplit/write/chunk_ring.h"
#include "ifcsplit/write/relationship_filter.h"
#include "sys/dir.h"
#include "sys/error.h"
#include "sys/mutex.h"

namespace ifcsplit {

namespace {

constexpr unsigned kMaxWriters = 4;

// One thread cannot read the page cache as fast as four write it out.
std::size_t reader_count(unsigned cores) {
  return cores >= 4 ? 2 : 1;
}

// Reads the marked part of the input into the ring, one chunk per call, from any number of
// threads: the chunks are cut one after another, then read side by side.
class ChunkReader {
 public:
  ChunkReader(const CopyTarget& t, const sys::File& file, ChunkRing& ring)
      : t_(t), file_(file), ring_(ring) {}

  // Reads and publishes the next chunk; false after the last one (the ring is told) or when
  // the ring has stopped.
  bool next() {
    std::size_t n = 0;
    Chunk chunk;
    std::size_t bytes = 0;
    if (!cut(n, chunk, bytes)) return false;
    char* memory = ring_.claim(n, bytes);
    if (memory == nullptr) return false;
    auto got = file_.read_at(memory, bytes, chunk.offset);
    if (!got || *got < bytes) {
      ring_.fail(got ? sys::Error(sys::kShortRead) : got.error());
      return false;
    }
    chunk.data = memory;
    ring_.publish(n, chunk);
    return true;
  }

 private:
  // The next chunk: whole instances from the next marked one up to the slot's size (a longer
  // first one is a chunk of its own), read through the last marked one. The ring's lock is
  // taken inside this one (finish), never the other way round.
  bool cut(std::size_t& n, Chunk& chunk, std::size_t& bytes) ORDRA_EXCLUDES(mutex_) {
    const StepIndex& index = t_.plan.index;
    const std::uint32_t size = index.size();
    sys::MutexLock lock(mutex_);
    std::uint32_t e = e_;
    while (e < size && t_.marks[e] == 0) ++e;
    if (e == size) {
      e_ = e;
      ring_.finish(n_);
      return false;
    }
    const std::uint32_t first = e;
    const std::uint64_t start = index.offsets[e];
    std::uint64_t end = start + index.lengths[e];
    for (++e; e < size; ++e) {
      const std::uint64_t stop = index.offsets[e] + index.lengths[e];
      if (stop - start > ring_.slot_bytes()) break;
      if (t_.marks[e] != 0) end = stop;
    }
    e_ = e;
    n = n_++;
    chunk = {first, e, start, nullptr};
    bytes = static_cast<std::size_t>(end - start);
    return true;
  }

  const CopyTarget& t_;
  const sys::File& file_;
  ChunkRing& ring_;
  sys::Mutex mutex_;
  std::uint32_t e_ ORDRA_GUARDED_BY(mutex_) = 0;  // the next entity to look at
  std::size_t n_ ORDRA_GUARDED_BY(mutex_) = 0;    // the next chunk
};

// One writer's share of one chunk: the instances with a bit in `mine`.
sys::Status copy_chunk(const CopyTarget& t, const Chunk& chunk, MarkBits mine,
                       std::string& filtered) {
  const StepIndex& index = t.plan.index;
  for (std::uint32_t e = chunk.first; e < chunk.end; ++e) {
    const MarkBits mark = t.marks[e] & mine;
    if (mark == 0) continue;
    const std::string_view bytes(chunk.data + (index.offsets[e] - chunk.offset), index.lengths[e]);
    const bool relationship = t.plan.flags.has(e, kRelationship);
    for (MarkBits rest = mark; rest != 0; rest &= rest - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(rest));
      const MarkBits bit = MarkBits{1} << k;
      PieceWriter& writer = *t.writers[k];
      std::string_view text = bytes;
      if (relationship) {
        filtered.clear();
        filter_relationship_text(
            text, [&](std::uint32_t id) { return is_foreign_reference(t.plan, t.marks, bit, id); },
            filtered);
        text = filtered;
      }
      if (auto s = writer.write(text); !s) return s;
      if (auto s = writer.write("\n"); !s) return s;
    }
  }
  return {};
}

// Takes chunk `n` and copies this writer's share of it; false when there is none or a
// failure stopped the pass.
bool copy_next(const CopyTarget& t, ChunkRing& ring, std::size_t n, MarkBits mine,
               std::string& filtered) {
  const Chunk* chunk = ring.take(n);
  if (chunk == nullptr) return false;
  auto copied = copy_chunk(t, *chunk, mine, filtered);
  ring.release(n);
  if (!copied) ring.fail(copied.error());
  return static_cast<bool>(copied);
}

}  // namespace

sys::Status copy_marked_instances(const CopyTarget& t, const BatchSetup& setup) {
  auto file = sys::File::open_read(sys::open_file_path(t.input), t.input.env());
  if (!file) return tl::unexpected(file.error());
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted =
      setup.threads != 0
          ? setup.threads
          : reader_count(cores) + std::min<std::size_t>({kMaxWriters, cores, t.writers.size()});
  const std::size_t chunk_bytes = std::max<std::size_t>(setup.chunk_bytes, 1);

  WorkCrew crew(wanted);
  if (crew.size() == 1) {
    // One thread (asked for, or no other to be had) reads a chunk, copies it, and so on.
    ChunkRing ring(1, chunk_bytes, 1);
    ChunkReader reader(t, *file, ring);
    std::string filtered;
    for (std::size_t n = 0; reader.next() && copy_next(t, ring, n, ~MarkBits{0}, filtered); ++n) {
    }
    return ring.outcome();
  }

  const std::size_t readers = crew.size() > kMaxWriters ? reader_count(cores) : 1;
  const std::size_t writers = crew.size() - readers;
  const std::vector<MarkBits> shares = share_pieces(t.piece_bytes, writers);
  ChunkRing ring(std::max<std::size_t>(setup.slots, readers + 1), chunk_bytes, writers);
  ChunkReader reader(t, *file, ring);
  crew.run([&](std::size_t worker) {
    if (worker < readers) {
      while (reader.next()) {
      }
      return;
    }
    std::string filtered;
    for (std::size_t n = 0; copy_next(t, ring, n, shares[worker - readers], filtered); ++n) {
    }
  });
  return ring.outcome();
}

}  // namespace ifcsplit
