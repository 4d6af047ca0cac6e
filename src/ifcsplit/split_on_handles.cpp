#include "ifcsplit/split_on_handles.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "ifcsplit/base/page_warmer.h"
#include "ifcsplit/plan/piece_name.h"
#include "ifcsplit/scan/indexing.h"
#include "ifcsplit/write/output_lock.h"
#include "ifcsplit/write/piece_files.h"

namespace ifcsplit {

namespace {

constexpr unsigned kWarmerThreads = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

sys::Result<std::vector<SplitPiece>> split_ifc_file(const sys::File& input_file,
                                                    const OutputOpener& open_output,
                                                    const SplitObserver& observer,
                                                    FolderLocking locking,
                                                    const BatchSetup& setup) {
  // Every read reopens the handle checked by the caller, never the name again.
  const sys::Path input = sys::open_file_path(input_file);
  // 1. Header and index, one sequential pass.
  auto started = std::chrono::steady_clock::now();
  auto index = index_step_file(input, {}, {}, input_file.env());
  if (!index) return tl::unexpected(index.error());
  if (observer.indexed) observer.indexed(seconds_since(started), index->size());

  // The marks are faulted in beside the steps up to the first batch.
  PieceMarks marks;
  marks.resize_zeroed(index->size());
  const MemoryBlock fresh[] = {{marks.data(), marks.memory_bytes()}};
  PageWarmer warmer(fresh, kWarmerThreads);

  // 2. Relationships, pieces, owners.
  const TypeFlags flags(*index);
  const RelationTables tables = collect_relations(*index, flags);
  const EntityList pieces = choose_pieces(*index, flags, tables);
  const PodArray<std::uint16_t> owner = assign_owners(*index, flags, tables, pieces);
  const OwnedLists owned(owner, pieces.size());
  const SplitPlan plan{*index, flags, tables, pieces, owner, owned};

  // 3. Piece names, through the caller's handle, open until the split ends.
  std::vector<std::string> names;
  names.reserve(pieces.size());
  for (std::uint32_t root : pieces)
    names.push_back(read_piece_name(input_file, index->entity(root)));

  // 4. The output folder.
  auto output_folder = open_output();
  if (!output_folder) return tl::unexpected(output_folder.error());
  std::optional<OutputFolderLock> lock;
  if (locking == FolderLocking::Take) lock.emplace(*output_folder);

  // 5. Batches of 64 pieces, one copy pass each.
  std::vector<SplitPiece> result;
  result.reserve(pieces.size());
  const WriteBuffers buffers(std::min(BATCH_SIZE, pieces.size()));
  warmer.wait();
  const BatchInput batch_input{plan, input_file, *output_folder, names, setup, observer};
  const std::size_t batches = (pieces.size() + BATCH_SIZE - 1) / BATCH_SIZE;
  for (std::size_t b = 0; b < batches; ++b) {
    started = std::chrono::steady_clock::now();
    const std::size_t before = result.size();
    if (auto s = write_batch(batch_input, b, marks, buffers, result); !s)
      return tl::unexpected(s.error());
    if (observer.batch_written)
      observer.batch_written(b, result.size() - before, seconds_since(started));
  }
  return result;
}

}  // namespace ifcsplit
