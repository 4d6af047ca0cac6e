#include "ifcsplit/piece_files.h"

#include <cstdio>

#include "ifcsplit/input_reader.h"
#include "ifcsplit/piece_writer.h"
#include "ifcsplit/relationship_filter.h"
#include "ifcsplit/step_text.h"

namespace ifcsplit {

std::string piece_file_name(std::size_t piece, std::string_view name) {
  char number[24];
  std::snprintf(number, sizeof number, "%02zu", piece + 1);
  return std::string(number) + "-" + clean_file_name(name) + ".ifc";
}

namespace {

struct PieceOutput {
  std::string file_name;
  sys::Path work_path;
  PieceWriter writer;
  std::uint32_t elements;
};

// One sequential pass over the input: every marked instance goes to the files of its bits.
sys::Status copy_pass(const BatchInput& in, const PieceMarks& marks,
                      std::vector<PieceOutput>& outputs) {
  const StepIndex& index = in.plan.index;
  auto reader = InputReader::open(in.input);
  if (!reader) return tl::unexpected(reader.error());
  std::string filtered;
  for (std::uint32_t e = 0; e < index.size(); ++e) {
    const MarkBits mark = marks[e];
    if (mark == 0) continue;
    const std::uint64_t offset = index.offsets[e];
    if (offset > reader->position()) {
      if (auto s = reader->skip(offset - reader->position()); !s) return s;
    }
    auto bytes = reader->read_exact(index.lengths[e]);
    if (!bytes) return tl::unexpected(bytes.error());
    const bool relationship = in.plan.flags.has(e, kRelationship);
    for (MarkBits rest = mark; rest != 0; rest &= rest - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(rest));
      const MarkBits bit = MarkBits{1} << k;
      PieceWriter& writer = outputs[k].writer;
      std::string_view text = *bytes;
      if (relationship) {
        filtered.clear();
        filter_relationship_text(
            text, [&](std::uint32_t id) { return is_foreign_reference(in.plan, marks, bit, id); },
            filtered);
        text = filtered;
      }
      if (auto s = writer.write(text); !s) return s;
      if (auto s = writer.write("\n"); !s) return s;
    }
  }
  return {};
}

}  // namespace

sys::Status write_batch(const BatchInput& in, std::size_t batch, PieceMarks& marks,
                        const WriteBuffers& buffers, std::vector<SplitPiece>& out) {
  const SplitPlan& plan = in.plan;
  const std::size_t first = batch * BATCH_SIZE;
  const std::size_t count = mark_batch(plan, marks, batch);

  std::vector<PieceOutput> outputs;
  outputs.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t piece = first + k;
    std::string file_name = piece_file_name(piece, in.names[piece]);
    sys::Path work_path = in.folder / (file_name + ".part");
    auto writer = PieceWriter::create(work_path, buffers.get(k));
    if (!writer) return tl::unexpected(writer.error());
    if (auto s = writer->write(plan.index.header); !s) return s;
    std::uint32_t elements = count_elements(plan.flags, plan.owned.of(piece), plan.pieces[piece]);
    outputs.push_back({std::move(file_name), std::move(work_path), std::move(*writer), elements});
  }

  if (auto s = copy_pass(in, marks, outputs); !s) return s;

  for (std::size_t k = 0; k < count; ++k) {
    PieceOutput& o = outputs[k];
    if (auto s = o.writer.write(PIECE_TRAILER); !s) return s;
    if (auto s = o.writer.close(); !s) return s;
    auto meta = sys::metadata(o.work_path);
    if (!meta) return tl::unexpected(meta.error());
    if (auto s = sys::rename(o.work_path, in.folder / o.file_name); !s) return s;
    out.push_back({o.file_name, in.names[first + k], o.elements, meta->size});
  }
  return {};
}

}  // namespace ifcsplit
