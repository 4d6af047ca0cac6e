// ifc-piece-manifest FIXTURES OUTDIR: splits every model of FIXTURES into OUTDIR/<model>/ and
// writes OUTDIR/manifest.json, which names for every piece file the instances that its piece
// owns (id and type), so that an outside IFC reader can look for them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ifcsplit/plan/marking.h"
#include "ifcsplit/scan/indexing.h"
#include "ifcsplit/split.h"
#include "sys/fs.h"

namespace fs = std::filesystem;
using namespace ifcsplit;

namespace {

// Skips the character at the entity's offset, then reads digits, ignoring whitespace, until any
// other character. For "#42=IFCWALL" with the offset at '#', it reads 4 and then 2, giving 42, and
// stops at '='. It returns 0 if no digit follows.
std::uint32_t id_of(const std::string& text, const StepIndex& index, std::uint32_t e) {
  std::uint32_t id = 0;
  for (std::uint64_t i = index.offsets[e] + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') continue;
    if (c < '0' || c > '9') break;
    id = id * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ifc-piece-manifest FIXTURES OUTDIR\n");
    return 2;
  }
  std::vector<fs::path> models;
  // Sorting the .ifc paths gives the manifest the same model order on every run.
  for (const auto& e : fs::directory_iterator(argv[1]))
    if (e.path().extension() == ".ifc") models.push_back(e.path());
  std::sort(models.begin(), models.end());

  nlohmann::json manifest = nlohmann::json::array();
  for (const fs::path& model : models) {
    const fs::path out = fs::path(argv[2]) / model.stem();
    // The split writes the pieces, while the text and the index come from the same model for the
    // ids and types below. A failure in any of the three ends the program with status 1.
    auto pieces = split_ifc_file(model, out);
    auto text = sys::read_file(model);
    auto index = index_step_file(model);
    if (!pieces || !text || !index) {
      std::fprintf(stderr, "%s: split failed\n", model.c_str());
      return 1;
    }
    // Recomputes the plan steps on the index: type flags, relations, chosen roots, each instance's
    // owner, and then the owned lists per piece.
    const TypeFlags flags(*index);
    const RelationTables tables = collect_relations(*index, flags);
    const EntityList roots = choose_pieces(*index, flags, tables);
    const auto owner = assign_owners(*index, flags, tables, roots);
    const OwnedLists owned(owner, roots.size());

    nlohmann::json entry = {{"model", model.filename().string()},
                            {"pieces", nlohmann::json::array()}};
    // Piece p of the split result is paired with roots[p] and owned.of(p), so the split and the
    // chosen roots must be in the same order.
    for (std::size_t p = 0; p < pieces->size(); ++p) {
      nlohmann::json owned_list = nlohmann::json::array();
      for (std::uint32_t e : owned.of(p)) {
        owned_list.push_back({{"id", id_of(*text, *index, e)}, {"type", index->type_name(e)}});
      }
      const std::uint32_t root = roots[p];
      entry["pieces"].push_back({{"file", (out / (*pieces)[p].file).string()},
                                 {"elements", (*pieces)[p].elements},
                                 {"root",
                                  {{"id", id_of(*text, *index, root)},
                                   {"type", index->type_name(root)},
                                   {"owned", owner[root] == p}}},
                                 {"owned", owned_list}});
    }
    manifest.push_back(entry);
  }
  // Indents by one space per level and writes the manifest only after every model has succeeded.
  std::ofstream(fs::path(argv[2]) / "manifest.json") << manifest.dump(1);
  return 0;
}
