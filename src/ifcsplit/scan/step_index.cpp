// The index in one pass in file order, or on several threads where that pays.
#include "ifcsplit/scan/step_index.h"

#include "ifcsplit/scan/parallel_index.h"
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
    ix.ids.add(id, static_cast<std::uint32_t>(ix.offsets.size()));
    ix.offsets.push_back(offset);
    ix.lengths.push_back(length);
    ix.types.push_back(type);
    ix.first_refs.push_back(static_cast<std::uint32_t>(ix.refs.size()));
  }
};

}  // namespace

std::size_t StepIndex::memory_bytes() const {
  return header.capacity() + type_names.memory_bytes() + ids.memory_bytes() +
         offsets.memory_bytes() + lengths.memory_bytes() + types.memory_bytes() +
         first_refs.memory_bytes() + refs.memory_bytes();
}

void reserve_for_size(StepIndex& index, std::uint64_t bytes) {
  // Real models run 60 to 90 bytes per instance and 2 to 3 references per instance; the
  // columns are reserved for denser files than that, which costs address space only.
  const auto entities = static_cast<std::size_t>(bytes / 40) + 1024;
  index.offsets.reserve(entities);
  index.lengths.reserve(entities);
  index.types.reserve_exact(entities);
  index.first_refs.reserve_exact(entities + 1);
  index.refs.reserve_exact(static_cast<std::size_t>(bytes / 12) + 1024);
}

void finish_index(StepIndex& ix) {
  // An instance cut off by the end of the file is dropped with its references.
  ix.refs.truncate(ix.first_refs.back());
  ix.ids.finish(ix.offsets.size());
  ix.offsets.shrink_to_fit();
  ix.lengths.shrink_to_fit();
  ix.types.shrink_to_fit();
  ix.first_refs.shrink_to_fit();
  ix.refs.shrink_to_fit();
}

sys::Result<StepIndex> index_data_section(InputReader& reader, std::string header,
                                          const IndexLimits& limits, const ScanSetup& setup) {
  StepIndex index;
  index.header = std::move(header);
  auto parallel = index_in_parallel(reader.file(), reader.position(), index, limits, setup);
  if (!parallel) return tl::unexpected(parallel.error());
  if (*parallel == ParallelOutcome::Done) return index;

  if (auto size = reader.file().size(); size && *size > reader.position())
    reserve_for_size(index, *size - reader.position());
  index.first_refs.push_back(0);
  IndexSink sink(index);
  StepScanner<IndexSink> scanner(sink, limits);
  while (true) {
    std::string_view view = reader.available();
    if (!view.empty()) {
      auto fed = scanner.feed(view.data(), view.size(), reader.position());
      if (!fed) return tl::unexpected(fed.error());
      reader.consume(view.size());
    }
    auto got = reader.fill();
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
  }
  finish_index(index);
  return index;
}

sys::Result<StepIndex> index_step_file(const sys::Path& path, const IndexLimits& limits,
                                       const ScanSetup& setup) {
  auto reader = InputReader::open(path);
  if (!reader) return tl::unexpected(reader.error());
  auto header = read_step_header(*reader);
  if (!header) return tl::unexpected(header.error());
  return index_data_section(*reader, std::move(*header), limits, setup);
}

}  // namespace ifcsplit
