/*
 * Writes one batch of up to 64 pieces. The marks are set first, then free space is checked against
 * an upper bound. One forward pass over the input then copies each marked instance into the
 * buffered work file of every piece whose bit it carries. Each work file gets the header first and
 * the trailer last, and is then renamed to its final name; on failure the unfinished work files
 * are removed.
 */
#include "ifcsplit/piece_files.h"

#include <bit>
#include <cerrno>
#include <cstdio>

#include "docfolder/page_path.h"
#include "ifcsplit/input_reader.h"
#include "ifcsplit/piece_writer.h"
#include "ifcsplit/relationship_filter.h"
#include "ifcsplit/step_text.h"
#include "sys/error.h"

namespace ifcsplit {

std::string piece_file_name(std::size_t piece, std::string_view name) {
  char number[24];
  std::snprintf(number, sizeof number, "%02zu", piece + 1);
  std::string head = std::string(number) + "-";
  std::string clean = clean_file_name(name);
  // The page reads a piece through a page path, whose names hold at most 160 bytes.
  const std::size_t room = docfolder::kMaxNameBytes - head.size() - 4;
  if (clean.size() > room) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
  }
  return head + clean + ".ifc";
}

namespace {

struct PieceOutput {
  std::string file_name;
  std::string work_name;
  PieceWriter writer;
  std::uint32_t elements;
  bool done = false;  // renamed onto its file name
};

// The bytes the batch will write at most: filtered relationships only get shorter.
std::uint64_t batch_output_size(const SplitPlan& plan, const PieceMarks& marks,
                                std::size_t count) {
  const StepIndex& index = plan.index;
  // The header and trailer count once per piece. Each instance then adds its length plus its
  // newline once per set bit, so a 99-byte instance marked for three pieces adds 300.
  std::uint64_t total = count * (plan.index.header.size() + PIECE_TRAILER.size());
  for (std::uint32_t e = 0; e < index.size(); ++e) {
    const auto mark = marks[e];
    if (mark == 0) continue;
    total += static_cast<std::uint64_t>(std::popcount(mark)) * (index.lengths[e] + 1ull);
  }
  return total;
}

// Fails before any file is created, with ENOSPC when the bound exceeds the free space.
sys::Status check_space(const BatchInput& in, const PieceMarks& marks,
                        std::size_t count) {
  auto free = in.folder.free_bytes();
  if (!free) return tl::unexpected(free.error());
  if (batch_output_size(in.plan, marks, count) > *free) return sys::os_error(ENOSPC);
  return {};
}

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
    // Offsets rise with the entity number, so the reader only ever skips forward over unmarked
    // bytes.
    if (offset > reader->position()) {
      if (auto s = reader->skip(offset - reader->position()); !s) return s;
    }
    auto bytes = reader->read_exact(index.lengths[e]);
    if (!bytes) return tl::unexpected(bytes.error());
    const bool relationship = in.plan.flags.has(e, kRelationship);
    // ctz gives the lowest set slot and rest &= rest - 1 clears it, so a mark of 0b1010 writes to
    // slots 1 and 3.
    for (MarkBits rest = mark; rest != 0; rest &= rest - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(rest));
      const MarkBits bit = MarkBits{1} << k;
      PieceWriter& writer = outputs[k].writer;
      std::string_view text = *bytes;
      // Which references count as foreign depends on the piece's bit, so a relationship is
      // filtered again for each piece.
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

namespace {

sys::Status write_pieces(const BatchInput& in, std::size_t batch, std::size_t count,
                         const PieceMarks& marks, const WriteBuffers& buffers,
                         std::vector<PieceOutput>& outputs, std::vector<SplitPiece>& out) {
  const SplitPlan& plan = in.plan;
  // Slot k of outputs and bit k of the marks both stand for piece first + k.
  const std::size_t first = batch * BATCH_SIZE;
  outputs.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t piece = first + k;
    std::string file_name = piece_file_name(piece, in.names[piece]);
    // A piece is written under its name plus .part, so a final name only ever holds a complete
    // file.
    std::string work_name = file_name + ".part";
    auto writer = PieceWriter::create(in.folder, work_name, buffers.get(k));
    if (!writer) return tl::unexpected(writer.error());
    std::uint32_t elements = count_elements(plan.flags, plan.owned.of(piece), plan.pieces[piece]);
    outputs.push_back({std::move(file_name), std::move(work_name), std::move(*writer), elements});
    if (auto s = outputs.back().writer.write(plan.index.header); !s) return s;
  }

  if (auto s = copy_pass(in, marks, outputs); !s) return s;

  for (std::size_t k = 0; k < count; ++k) {
    PieceOutput& o = outputs[k];
    if (auto s = o.writer.write(PIECE_TRAILER); !s) return s;
    auto size = o.writer.close();
    if (!size) return tl::unexpected(size.error());
    if (auto s = in.folder.rename(o.work_name, o.file_name); !s) return s;
    // A piece is done and recorded only after its rename, which the cleanup in write_batch relies
    // on.
    o.done = true;
    out.push_back({o.file_name, in.names[first + k], o.elements, *size});
  }
  return {};
}

}  // namespace

sys::Status write_batch(const BatchInput& in, std::size_t batch, PieceMarks& marks,
                        const WriteBuffers& buffers, std::vector<SplitPiece>& out) {
  const std::size_t count = mark_batch(in.plan, marks, batch);
  if (auto s = check_space(in, marks, count); !s) return s;
  std::vector<PieceOutput> outputs;
  auto written = write_pieces(in, batch, count, marks, buffers, outputs, out);
  // Removal errors are ignored so that the write error is the one returned.
  if (!written) {
    // A failed split leaves no work files behind; finished pieces stay.
    for (PieceOutput& o : outputs) {
      if (o.done) continue;
      o.writer.discard();
      (void)in.folder.remove_file(o.work_name);
    }
  }
  return written;
}

}  // namespace ifcsplit
