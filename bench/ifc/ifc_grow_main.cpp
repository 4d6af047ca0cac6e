// ifc-grow INPUT OUTPUT STOREYS BYTES: builds a large model from a small one by repeating its
// storeys with new ids. The output holds STOREYS storeys (the input's storeys, then copies of
// them in turn), and every storey is filled with repeated copies of its own content (elements,
// their geometry and relationships, contained in that storey) until the file reaches about
// BYTES. Ids are numbered densely after the input's, as real exporters do.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ifcsplit/plan/marking.h"
#include "ifcsplit/scan/indexing.h"
#include "sys/fs.h"

namespace {

using namespace ifcsplit;

struct Output {
  std::FILE* file;
  std::uint64_t bytes = 0;
  void write(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), file);
    bytes += s.size();
  }
};

// Rewrites the own id and every reference outside strings through `map_id`.
template <typename Map>
void rewrite(std::string_view text, std::uint32_t new_id, Map&& map_id, std::string& out) {
  out.clear();
  out += '#';
  out += std::to_string(new_id);
  std::size_t i = 1;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  bool in_string = false;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'') in_string = !in_string;
    if (c != '#' || in_string) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint64_t id = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') id = id * 10 + (text[j++] - '0');
    out += '#';
    out += std::to_string(j > i + 1 ? map_id(static_cast<std::uint32_t>(id)) : 0);
    i = j;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ifc-grow INPUT OUTPUT STOREYS BYTES\n");
    return 2;
  }
  const std::size_t storeys = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t target = std::strtoull(argv[4], nullptr, 10);
  auto input = sys::read_file(argv[1]);
  auto index = index_step_file(argv[1]);
  if (!input || !index) {
    std::fprintf(stderr, "error: %s\n", (!input ? input.error() : index.error()).text().c_str());
    return 1;
  }
  const std::string& text = *input;
  const TypeFlags flags(*index);
  const RelationTables tables = collect_relations(*index, flags);
  const EntityList pieces = choose_pieces(*index, flags, tables);
  const auto owner = assign_owners(*index, flags, tables, pieces);
  const OwnedLists owned(owner, pieces.size());
  const SplitPlan plan{*index, flags, tables, pieces, owner, owned};

  // The content of every storey: what its piece file holds, without the parents above it.
  std::vector<EntityList> content;
  PieceMarks marks;
  for (std::size_t b = 0; b * BATCH_SIZE < pieces.size(); ++b) {
    std::size_t n = mark_batch(plan, marks, b);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t root = pieces[b * BATCH_SIZE + k];
      if (!flags.has(root, kStorey)) continue;
      EntityList list;
      for (std::uint32_t e = 0; e < index->size(); ++e) {
        if (!(marks[e] & (MarkBits{1} << k))) continue;
        if (flags.has(e, kSpatial) && e != root && owner[e] != b * BATCH_SIZE + k) continue;
        list.push_back(e);
      }
      content.push_back(std::move(list));
    }
  }
  if (content.empty()) {
    std::fprintf(stderr, "error: the input has no storeys\n");
    return 1;
  }

  Output out{std::fopen(argv[2], "wb")};
  if (!out.file) {
    std::perror(argv[2]);
    return 1;
  }
  std::setvbuf(out.file, nullptr, _IOFBF, 1 << 22);
  out.write(index->header);
  for (std::uint32_t e = 0; e < index->size(); ++e) {
    out.write(std::string_view(text).substr(index->offsets[e], index->lengths[e]));
    out.write("\n");
  }

  // New ids follow the largest id of the input.
  std::uint32_t next_id = 1;
  for (std::uint32_t e = 0; e < index->size(); ++e) {
    std::string_view inst = std::string_view(text).substr(index->offsets[e], index->lengths[e]);
    std::uint32_t id = 0;
    for (std::size_t i = 1; i < inst.size() && inst[i] >= '0' && inst[i] <= '9'; ++i)
      id = id * 10 + static_cast<std::uint32_t>(inst[i] - '0');
    next_id = std::max(next_id, id + 1);
  }

  // Entity -> its id in the current replica; 0 keeps the input's id (the original storeys'
  // spatial entities, and everything outside the storey's content).
  std::vector<std::uint32_t> map(index->size(), 0);
  // Per storey slot: the ids of its spatial entities, given in its first replica.
  std::vector<std::vector<std::uint32_t>> spatial(storeys);
  std::vector<std::uint8_t> in_content(index->size(), 0);
  std::string line;
  std::uint64_t replicas = 0;
  // Rounds over all storeys, one more copy of each storey's content per round, until the
  // file has its size; the first round also makes the storeys beyond the input's own.
  for (std::uint64_t r = 0; r == 0 || out.bytes + 26 < target; ++r, ++replicas) {
    for (std::size_t j = 0; j < storeys && (r == 0 || out.bytes + 26 < target); ++j) {
      const EntityList& list = content[j % content.size()];
      const bool original = j < content.size();
      if (original && r == 0) continue;  // already written above
      if (spatial[j].empty()) spatial[j].assign(index->size(), 0);
      for (std::uint32_t e : list) {
        in_content[e] = 1;
        if (flags.has(e, kSpatial)) {
          if (r == 0) spatial[j][e] = next_id++;
          map[e] = spatial[j][e];  // 0 for the input's own storeys: their ids stay
        } else {
          map[e] = next_id++;
        }
      }
      auto map_id = [&](std::uint32_t id) -> std::uint32_t {
        auto t = index->ids.find(id);
        if (!t || !in_content[*t] || map[*t] == 0) return id;
        return map[*t];
      };
      for (std::uint32_t e : list) {
        // Spatial entities exist once per storey; aggregations up to the building once too.
        if (flags.has(e, kSpatial) && (r > 0 || original)) continue;
        if (r > 0 && flags.has(e, kAggregation)) continue;
        std::string_view inst = std::string_view(text).substr(index->offsets[e], index->lengths[e]);
        rewrite(inst, map[e], map_id, line);
        line += '\n';
        out.write(line);
      }
      for (std::uint32_t e : list) in_content[e] = 0;
    }
  }
  out.write("ENDSEC;\nEND-ISO-10303-21;\n");
  if (std::fclose(out.file) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(
      stderr, "%zu storeys, up to %llu copies of each storey's content, %llu bytes, ids up to %u\n",
      storeys, static_cast<unsigned long long>(replicas),
      static_cast<unsigned long long>(out.bytes), next_id - 1);
  return 0;
}
