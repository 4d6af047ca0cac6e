#include "ifcsplit/scan/parallel_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ifcsplit/base/work_crew.h"
#include "ifcsplit/scan/index_part.h"
#include "ifcsplit/scan/step_scanner.h"

namespace ifcsplit {

namespace {

constexpr unsigned kMaxThreads = 4;
// Chunks are taken one by one, so a worker that the system holds back delays the others by
// one chunk only, not by its share of the block.
constexpr std::size_t kChunksPerWorker = 4;

std::size_t count_quotes(const char* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('\'');
  for (; i + 64 <= n; i += 64) {
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      mask |= static_cast<std::uint64_t>(
                  static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
              << (16 * k);
    }
    count += static_cast<std::size_t>(std::popcount(mask));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\'';
  return count;
}

// Just after the first ';' from `from` on that stands outside a string, when the byte at
// `from` is inside a string if `in_string`; `end` when there is none.
std::size_t guess_start(const char* data, std::size_t from, std::size_t end, bool in_string) {
  for (std::size_t i = from; i < end; ++i) {
    const char c = data[i];
    if (c == '\'') {
      in_string = !in_string;
    } else if (c == ';' && !in_string) {
      return i + 1;
    }
  }
  return end;
}

struct Chunk {
  IndexPart part;
  std::size_t read = 0;    // bytes read into the chunk's place in the block
  std::size_t quotes = 0;  // quotes among them
  std::size_t start = 0;   // block-relative start of the scan
  std::size_t stop = 0;    // and its end (the next chunk's start)
  ScanState end_state;
  bool failed = false;  // a read or scan error: the one-pass index tells which
};

class ParallelIndexer {
 public:
  ParallelIndexer(const sys::File& file, StepIndex& index, const IndexLimits& limits,
                  const ScanSetup& setup, unsigned threads)
      : file_(file),
        ix_(index),
        limits_(limits),
        chunk_bytes_(setup.chunk_bytes),
        crew_(threads),
        chunks_(crew_.size() * kChunksPerWorker) {
    block_.resize_for_overwrite(chunk_bytes_ * chunks_.size());
  }

  // Answers false when the one-pass index must be built instead.
  bool run(std::uint64_t start);

 private:
  void read_step(std::size_t c);
  void scan_step(std::size_t c);
  void copy_step(std::size_t c);
  void fill_ids();
  bool place_starts();
  bool settle_seams();
  bool join_parts();
  // Runs step(c) for every chunk, each worker taking the next chunk not taken yet.
  void for_each_chunk(void (ParallelIndexer::*step)(std::size_t));

  const sys::File& file_;
  StepIndex& ix_;
  const IndexLimits& limits_;
  const std::size_t chunk_bytes_;
  WorkCrew crew_;
  std::vector<Chunk> chunks_;
  PodArray<char> block_;
  std::uint64_t block_pos_ = 0;  // file offset of the block's first byte
  std::size_t block_len_ = 0;
  bool at_end_ = false;
  ScanState carried_;  // the exact state at the block's start
  // Per chunk while joining: where its entities and references go, its type numbers.
  std::vector<std::size_t> entity_base_, ref_base_;
  std::vector<std::vector<std::uint16_t>> type_map_;
};

void ParallelIndexer::read_step(std::size_t c) {
  Chunk& ch = chunks_[c];
  char* at = block_.data() + c * chunk_bytes_;
  auto got = file_.read_at(at, chunk_bytes_, block_pos_ + c * chunk_bytes_);
  ch.failed = !got;
  ch.read = got ? *got : 0;
  ch.quotes = count_quotes(at, ch.read);
}

void ParallelIndexer::scan_step(std::size_t c) {
  Chunk& ch = chunks_[c];
  ch.part.clear();
  StepScanner<IndexPart> scanner(ch.part, limits_, c == 0 ? carried_ : ScanState{});
  auto fed = scanner.feed(block_.data() + ch.start, ch.stop - ch.start, block_pos_ + ch.start);
  if (!fed) ch.failed = true;
  ch.end_state = scanner.state();
}

// The block's length, and every chunk's scan range from the quote parity at its cut.
bool ParallelIndexer::place_starts() {
  block_len_ = 0;
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    if (chunks_[c].failed) return false;
    block_len_ += chunks_[c].read;
    if (chunks_[c].read < chunk_bytes_) {
      at_end_ = true;
      break;
    }
  }
  bool in_string = carried_.mode == ScanState::Mode::Body && carried_.in_string;
  std::size_t previous = 0;
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    const std::size_t cut = c * chunk_bytes_;
    std::size_t start = 0;
    if (c > 0) {
      if ((chunks_[c - 1].quotes & 1) != 0) in_string = !in_string;
      start =
          cut >= block_len_ ? block_len_ : guess_start(block_.data(), cut, block_len_, in_string);
    }
    start = std::max(start, previous);
    chunks_[c].start = start;
    if (c > 0) chunks_[c - 1].stop = start;
    previous = start;
  }
  chunks_.back().stop = block_len_;
  return true;
}

// Every chunk whose guessed start is not where the exact scan before it ended between
// instances is scanned again, in order, from that scan's real state.
bool ParallelIndexer::settle_seams() {
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    if (c > 0 && !chunks_[c - 1].end_state.between_instances()) {
      Chunk& ch = chunks_[c];
      ch.part.clear();
      ch.failed = false;
      StepScanner<IndexPart> scanner(ch.part, limits_, chunks_[c - 1].end_state);
      auto fed = scanner.feed(block_.data() + ch.start, ch.stop - ch.start, block_pos_ + ch.start);
      if (!fed) ch.failed = true;
      ch.end_state = scanner.state();
    }
    if (chunks_[c].failed) return false;
  }
  carried_ = chunks_.back().end_state;
  return true;
}

// Type names in order of first appearance, where every part goes, room in the columns.
bool ParallelIndexer::join_parts() {
  std::size_t entities = ix_.offsets.size();
  std::size_t refs = ix_.refs.size();
  entity_base_.assign(chunks_.size(), 0);
  ref_base_.assign(chunks_.size(), 0);
  type_map_.resize(chunks_.size());
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    const IndexPart& part = chunks_[c].part;
    entity_base_[c] = entities;
    ref_base_[c] = refs;
    entities += part.entity_count();
    refs += part.refs.size();
    auto& map = type_map_[c];
    map.resize(part.type_names.size());
    for (std::size_t t = 0; t < map.size(); ++t) {
      const auto local = static_cast<std::uint16_t>(t);
      auto global = ix_.type_names.intern(part.type_names.key(local), part.type_names.length(local),
                                          limits_.max_type_names);
      if (!global) return false;
      map[t] = *global;
    }
  }
  // Entity index + 1 and reference positions are 32-bit numbers.
  if (entities >= 0xFFFFFFFEu || refs > 0xFFFFFFFFu) return false;
  const std::size_t added = entities - ix_.offsets.size();
  ix_.offsets.extend(added);
  ix_.lengths.extend(added);
  ix_.types.resize_for_overwrite(entities);
  ix_.first_refs.resize_for_overwrite(entities + 1);
  ix_.refs.resize_for_overwrite(refs);
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    const IndexPart& part = chunks_[c].part;
    const std::size_t base = entity_base_[c];
    ix_.offsets.set_high(part.offsets.data(), part.entity_count(), base);
    for (std::uint32_t e : part.long_lengths)
      ix_.lengths.add_long(static_cast<std::uint32_t>(base + e), part.lengths[e]);
  }
  return true;
}

void ParallelIndexer::copy_step(std::size_t c) {
  const IndexPart& part = chunks_[c].part;
  const std::size_t n = part.entity_count();
  const std::size_t base = entity_base_[c];
  const auto ref_base = static_cast<std::uint32_t>(ref_base_[c]);
  std::uint32_t* low = ix_.offsets.low_data() + base;
  std::uint16_t* lengths = ix_.lengths.short_data() + base;
  std::uint16_t* types = ix_.types.data() + base;
  std::uint32_t* first_refs = ix_.first_refs.data() + base + 1;
  const std::uint16_t* map = type_map_[c].data();
  for (std::size_t e = 0; e < n; ++e) {
    low[e] = static_cast<std::uint32_t>(part.offsets[e]);
    lengths[e] = LengthColumn::short_length(part.lengths[e]);
    types[e] = map[part.types[e]];
    first_refs[e] = ref_base + part.ref_ends[e];
  }
  if (!part.refs.empty())
    std::memcpy(ix_.refs.data() + ref_base, part.refs.data(),
                part.refs.size() * sizeof(std::uint32_t));
}

void ParallelIndexer::fill_ids() {
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    const IndexPart& part = chunks_[c].part;
    const auto base = static_cast<std::uint32_t>(entity_base_[c]);
    for (std::size_t e = 0; e < part.entity_count(); ++e)
      ix_.ids.add(part.ids[e], base + static_cast<std::uint32_t>(e));
  }
}

void ParallelIndexer::for_each_chunk(void (ParallelIndexer::*step)(std::size_t)) {
  std::atomic<std::size_t> next{0};
  crew_.run([&](std::size_t) {
    for (std::size_t c = next++; c < chunks_.size(); c = next++) (this->*step)(c);
  });
}

bool ParallelIndexer::run(std::uint64_t start) {
  ix_.first_refs.push_back(0);
  block_pos_ = start;
  while (!at_end_) {
    for_each_chunk(&ParallelIndexer::read_step);
    if (!place_starts()) return false;
    for_each_chunk(&ParallelIndexer::scan_step);
    if (!settle_seams() || !join_parts()) return false;
    // The lookup by id is filled in order (a later instance wins) while the columns are copied.
    std::atomic<std::size_t> next{0};
    crew_.run([&](std::size_t worker) {
      if (worker == 0) fill_ids();
      for (std::size_t c = next++; c < chunks_.size(); c = next++) copy_step(c);
    });
    block_pos_ += block_len_;
  }
  return true;
}

}  // namespace

unsigned scan_threads(const ScanSetup& setup, std::uint64_t bytes) {
  if (setup.threads != 0) return setup.threads;
  // A section that fits two chunks is scanned in one pass: there is nothing to share.
  if (setup.chunk_bytes == 0 || bytes < 2 * static_cast<std::uint64_t>(setup.chunk_bytes)) return 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(kMaxThreads, cores);
}

sys::Result<ParallelOutcome> index_in_parallel(const sys::File& file, std::uint64_t start,
                                               StepIndex& index, const IndexLimits& limits,
                                               const ScanSetup& setup) {
  auto size = file.size();
  if (!size) return tl::unexpected(size.error());
  const std::uint64_t bytes = *size > start ? *size - start : 0;
  const unsigned threads = scan_threads(setup, bytes);
  if (threads <= 1 || setup.chunk_bytes == 0) return ParallelOutcome::Sequential;

  StepIndex built;
  built.header = index.header;
  reserve_for_size(built, bytes);
  {
    ParallelIndexer indexer(file, built, limits, setup, threads);
    if (!indexer.run(start)) return ParallelOutcome::Sequential;
  }
  finish_index(built);
  index = std::move(built);
  return ParallelOutcome::Done;
}

}  // namespace ifcsplit
