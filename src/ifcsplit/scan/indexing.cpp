// The index in one pass in file order, or on several threads where that pays.
#include "ifcsplit/scan/indexing.h"

#include "ifcsplit/scan/parallel_index.h"
#include "ifcsplit/scan/step_header.h"
#include "ifcsplit/scan/step_scanner.h"

namespace ifcsplit {

namespace {

// Where the one-pass scanner puts its entities: straight into the index.
struct IndexSink {
  StepIndex& ix;
  TypeNames& type_names;
  PodArray<std::uint32_t>& refs;

  explicit IndexSink(StepIndex& index)
      : ix(index), type_names(index.type_names), refs(index.refs) {}
  std::size_t entity_count() const { return ix.offsets.size(); }
  void add_entity(std::uint64_t offset, std::uint32_t length, std::uint32_t id,
                  std::uint16_t type) {
    // The entity index is taken before offsets grows, so it is the new entity's position; entities
    // arrive in increasing order, as IdLookup::add requires.
    ix.ids.add(id, static_cast<std::uint32_t>(ix.offsets.size()));
    ix.offsets.push_back(offset);
    ix.lengths.push_back(length);
    ix.types.push_back(type);
    // This records refs.size() after this entity's references, which is where the next entity's
    // begin. With the leading 0 (below), entity e's references are refs[first_refs[e],
    // first_refs[e+1]).
    ix.first_refs.push_back(static_cast<std::uint32_t>(ix.refs.size()));
  }
};

}  // namespace

sys::Result<StepIndex> index_data_section(InputReader& reader, std::string header,
                                          const IndexLimits& limits, const ScanSetup& setup) {
  StepIndex index;
  index.header = std::move(header);
  // A read error ends the call, Done returns the finished index, and Sequential falls through to
  // the one-pass scan below.
  auto parallel = index_in_parallel(reader.file(), reader.position(), index, limits, setup);
  if (!parallel) return tl::unexpected(parallel.error());
  if (*parallel == ParallelOutcome::Done) return index;

  // The buffers are reserved only when the file size is known and some bytes remain.
  if (auto size = reader.file().size(); size && *size > reader.position())
    reserve_for_size(index, *size - reader.position());
  index.first_refs.push_back(0);
  IndexSink sink(index);
  StepScanner<IndexSink> scanner(sink, limits);
  while (true) {
    std::string_view view = reader.available();
    if (!view.empty()) {
      // Passing the absolute position makes the recorded offsets file offsets.
      auto fed = scanner.feed(view.data(), view.size(), reader.position());
      if (!fed) return tl::unexpected(fed.error());
      reader.consume(view.size());
    }
    auto got = reader.fill();
    if (!got) return tl::unexpected(got.error());
    // Everything buffered was consumed above, so the buffer is never full here and 0 means the end
    // of the file.
    if (*got == 0) break;
  }
  finish_index(index);
  return index;
}

sys::Result<StepIndex> index_step_file(const sys::Path& path, const IndexLimits& limits,
                                       const ScanSetup& setup, sys::FsEnv& env) {
  auto reader = InputReader::open(path, READ_BUFFER_SIZE, env);
  if (!reader) return tl::unexpected(reader.error());
  auto header = read_step_header(*reader);
  if (!header) return tl::unexpected(header.error());
  return index_data_section(*reader, std::move(*header), limits, setup);
}

}  // namespace ifcsplit
