/*
 * Writes one batch of pieces. write_batch marks the batch's instances, sums each piece's largest
 * possible size and checks the total against the folder's free space before any file is made.
 * write_pieces then opens a ".part" work file for each piece over a buffer from the shared block
 * and writes the input's header into each. It runs a single copy pass that fills every piece at
 * once, then adds the trailer, closes each work file and renames it onto its final name. outputs
 * lives in the caller, so that on failure write_batch can discard and remove every work file not
 * yet renamed.
 */
#include "ifcsplit/write/piece_files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "docfolder/page_path.h"
#include "ifcsplit/scan/step_text.h"
#include "ifcsplit/write/copy_pass.h"
#include "ifcsplit/write/piece_writer.h"
#include "sys/error.h"

namespace ifcsplit {

std::string piece_file_name(std::size_t piece, std::string_view name) {
  char number[24];
  // At least two digits: piece 0 gives "01-", piece 8 gives "09-", and piece 99 gives "100-".
  std::snprintf(number, sizeof number, "%02zu", piece + 1);
  std::string head = std::string(number) + "-";
  std::string clean = clean_file_name(name);
  // The page reads a piece through a page path, whose names hold at most 160 bytes.
  const std::size_t room = docfolder::kMaxNameBytes - head.size() - 4;
  // The 4 bytes held back from the room are the ".ifc" added at the end.
  if (clean.size() > room) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) until clean[cut] is a lead byte, so the
    // resize drops a split character whole instead of leaving part of it.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
  }
  return head + clean + ".ifc";
}

namespace {

// One piece's state through the batch; done tells the clean-up in write_batch that the file
// already has its final name and must be left alone.
struct PieceOutput {
  std::string file_name;
  std::string work_name;
  PieceWriter writer;
  // The element count recorded for the piece comes from the plan, not from counting what was
  // copied.
  std::uint32_t elements;
  bool done = false;  // renamed onto its file name
};

// The bytes each piece of the batch will receive at most: filtered relationships only get
// shorter. The header and trailer come on top.
std::vector<std::uint64_t> piece_output_sizes(const SplitPlan& plan, const PieceMarks& marks,
                                              std::size_t count) {
  const StepIndex& index = plan.index;
  std::vector<std::uint64_t> sizes(count, 0);
  for (std::uint32_t e = 0; e < index.size(); ++e) {
    const MarkBits mark = marks[e];
    if (mark == 0) continue;
    // The +1 is the line end that copy_chunk writes after each instance.
    const std::uint64_t bytes = index.lengths[e] + 1ull;
    // Bit k is the batch's k-th piece, so an instance of length 40 marked 0b101 adds 41 to
    // sizes[0] and to sizes[2]; every bit must lie below count.
    for (MarkBits rest = mark; rest != 0; rest &= rest - 1) sizes[__builtin_ctzll(rest)] += bytes;
  }
  return sizes;
}

unsigned marking_threads(const BatchSetup& setup) {
  // An explicit thread count wins; otherwise the hardware's count is held to 1..4, and a reported
  // 0 counts as 1.
  if (setup.threads != 0) return setup.threads;
  return std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
}

sys::Status check_space(const BatchInput& in, const std::vector<std::uint64_t>& sizes) {
  auto free = in.folder.free_bytes();
  if (!free) return tl::unexpected(free.error());
  // Each piece also receives the input's header and the trailer: three pieces with a 500-byte
  // frame add 1500 to the sum.
  const std::uint64_t frame = in.plan.index.header.size() + PIECE_TRAILER.size();
  std::uint64_t total = sizes.size() * frame;
  for (std::uint64_t s : sizes) total += s;
  // The check runs before any work file is created, so a batch that cannot fit writes nothing.
  if (total > *free) return sys::os_error(ENOSPC);
  return {};
}

}  // namespace

namespace {

sys::Status write_pieces(const BatchInput& in, std::size_t batch, std::size_t count,
                         const PieceMarks& marks, const std::vector<std::uint64_t>& sizes,
                         const WriteBuffers& buffers, std::vector<PieceOutput>& outputs,
                         std::vector<SplitPiece>& out) {
  const SplitPlan& plan = in.plan;
  const std::size_t first = batch * BATCH_SIZE;
  outputs.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t piece = first + k;
    std::string file_name = piece_file_name(piece, in.names[piece]);
    std::string work_name = file_name + ".part";
    // Piece k of the batch takes buffer k of the shared block, so no two writers use the same
    // memory.
    auto writer = PieceWriter::create(in.folder, work_name, buffers.get(k));
    if (!writer) return tl::unexpected(writer.error());
    std::uint32_t elements = count_elements(plan.flags, plan.owned.of(piece), plan.pieces[piece]);
    // The writer is pushed before its header is written, so a failed header write still leaves it
    // in outputs for the clean-up.
    outputs.push_back({std::move(file_name), std::move(work_name), std::move(*writer), elements});
    // The header goes first so that it precedes every copied instance.
    if (auto s = outputs.back().writer.write(plan.index.header); !s) return s;
  }

  // The pointers are taken only after every push, so outputs does not reallocate under them.
  std::vector<PieceWriter*> writers;
  for (PieceOutput& o : outputs) writers.push_back(&o.writer);
  if (auto s = copy_marked_instances({plan, in.input, marks, writers, sizes}, in.setup); !s)
    return s;

  for (std::size_t k = 0; k < count; ++k) {
    PieceOutput& o = outputs[k];
    if (auto s = o.writer.write(PIECE_TRAILER); !s) return s;
    auto size = o.writer.close();
    if (!size) return tl::unexpected(size.error());
    // Only a successful rename sets done; a failed rename leaves the work file for write_batch to
    // remove.
    if (auto s = in.folder.rename(o.work_name, o.file_name); !s) return s;
    o.done = true;
    // The record is appended only once the piece has its final name, so out lists only finished
    // files.
    out.push_back({o.file_name, in.names[first + k], o.elements, *size});
  }
  return {};
}

}  // namespace

sys::Status write_batch(const BatchInput& in, std::size_t batch, PieceMarks& marks,
                        const WriteBuffers& buffers, std::vector<SplitPiece>& out) {
  // Only the marking is timed; the observer, when set, gets the batch number and the seconds it
  // took.
  const auto started = std::chrono::steady_clock::now();
  const std::size_t count = mark_batch(in.plan, marks, batch, marking_threads(in.setup));
  if (in.observer.batch_marked) {
    in.observer.batch_marked(
        batch, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  const std::vector<std::uint64_t> sizes = piece_output_sizes(in.plan, marks, count);
  if (auto s = check_space(in, sizes); !s) return s;
  std::vector<PieceOutput> outputs;
  auto written = write_pieces(in, batch, count, marks, sizes, buffers, outputs, out);
  if (!written) {
    // A failed split leaves no work files behind; finished pieces stay.
    for (PieceOutput& o : outputs) {
      // Renamed pieces keep their files and their records in out; every other writer drops its
      // buffer before its work file is removed.
      if (o.done) continue;
      o.writer.discard();
      (void)in.folder.remove_file(o.work_name);
    }
  }
  return written;
}

}  // namespace ifcsplit
