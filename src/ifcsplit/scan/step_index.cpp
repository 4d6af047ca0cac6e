#include "ifcsplit/scan/step_index.h"

namespace ifcsplit {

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

}  // namespace ifcsplit
