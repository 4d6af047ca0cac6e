/*
 * Splits every fixture model and checks the pieces against the input: that they are well-formed
 * files, that none has dangling references, that ownership matches a plan rebuilt from the index,
 * that batch marking equals marking piece by piece, and that particular models show known traits.
 * The split helper parses the input and then parses each piece file in piece order, so files[i]
 * always belongs to pieces[i]. The tests that rebuild the plan run its stages in one order: index,
 * type flags, relations, chosen pieces, owners. Each stage takes the results of the stages before
 * it.
 */
#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

#include "ifcsplit/plan/marking.h"
#include "support.h"

namespace ifctest {
namespace {

using namespace ifcsplit;

// Keeps the parsed input beside the split's results, so each piece file can be compared instance
// by instance with the input.
struct SplitModel {
  fs::path model;
  std::string input;
  ParsedFile parsed_input;
  std::vector<SplitPiece> pieces;
  std::vector<ParsedFile> files;
};

// If the split fails, the expectation records its error text and the model is returned with no
// pieces or files, so the callers' loops over them run zero times.
SplitModel split(const fs::path& model, const fs::path& out) {
  SplitModel s;
  s.model = model;
  s.input = read_file(model);
  s.parsed_input = parse_step(s.input);
  auto pieces = split_ifc_file(model, out);
  EXPECT_TRUE(pieces) << pieces.error().text();
  if (!pieces) return s;
  s.pieces = *pieces;
  for (const auto& p : s.pieces) s.files.push_back(parse_step(read_file(out / p.file)));
  return s;
}

TEST(Fixtures, EveryModelSplitsIntoWellFormedPieces) {
  REQUIRE_FIXTURES();
  auto models = fixture_models();
  // The fixture count is pinned, so adding or removing a fixture fails here first.
  ASSERT_EQ(models.size(), 9u);
  for (const auto& model : models) {
    SCOPED_TRACE(model.filename().string());
    TempFolder tmp;
    SplitModel s = split(model, tmp / "out");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(tmp / "out")) {
      ++files;
      EXPECT_EQ(e.path().extension(), ".ifc");
    }
    // Every file in the folder is counted, so a leftover file of any name makes the count exceed
    // the piece count.
    EXPECT_EQ(files, s.pieces.size());
    for (std::size_t i = 0; i < s.pieces.size(); ++i) {
      const SplitPiece& p = s.pieces[i];
      SCOPED_TRACE(p.file);
      std::string text = read_file(tmp / "out" / p.file);
      EXPECT_EQ(p.bytes, text.size());
      EXPECT_EQ(s.files[i].header, s.parsed_input.header);
      EXPECT_EQ(s.files[i].trailer, "\nENDSEC;\nEND-ISO-10303-21;\n");
      // Files are numbered from 1 with two digits below ten: piece 0 gives "01-", and piece 9
      // gives "10-", with no padding.
      EXPECT_TRUE(p.file.starts_with(cat(i < 9 ? "0" : "", i + 1, "-")));
      EXPECT_EQ(p.name.find("\\X2\\"), std::string::npos);
      // Instances keep the input's order and, apart from relationships, its exact bytes.
      std::unordered_map<std::uint32_t, std::string> input_text;
      for (const auto& [id, t] : s.parsed_input.instances) input_text[id] = t;
      for (const auto& [id, t] : s.files[i].instances) {
        if (!type_of(t).starts_with("IFCREL")) {
          // Using operator[] gives an empty text for an id the input lacks, so an unknown instance
          // fails the comparison instead of being skipped.
          ASSERT_EQ(t, input_text[id]);
        }
      }
    }
  }
}

TEST(Fixtures, NoDanglingReferences) {
  REQUIRE_FIXTURES();
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.filename().string());
    TempFolder tmp;
    SplitModel s = split(model, tmp / "out");
    std::unordered_set<std::uint32_t> in_model;
    for (const auto& inst : s.parsed_input.instances) in_model.insert(inst.first);
    for (std::size_t i = 0; i < s.files.size(); ++i) {
      SCOPED_TRACE(s.pieces[i].file);
      std::unordered_set<std::uint32_t> present;
      for (const auto& inst : s.files[i].instances) present.insert(inst.first);
      for (const auto& [id, text] : s.files[i].instances) {
        for (std::uint32_t ref : referenced_ids(text)) {
          // A reference the input itself leaves unresolved cannot be mended by a piece.
          if (!in_model.count(ref)) continue;
          // Each reference that the input can resolve must be resolved inside the same piece file.
          EXPECT_TRUE(present.count(ref)) << "#" << id << " names #" << ref << ": " << text;
        }
      }
    }
  }
}

TEST(Fixtures, OwnedEntitiesAppearInTheirPieceOnly) {
  REQUIRE_FIXTURES();
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.filename().string());
    TempFolder tmp;
    SplitModel s = split(model, tmp / "out");
    // The plan stages are rebuilt from the index so that each entity's owner can be checked
    // against the files.
    auto index = index_step_file(model);
    ASSERT_TRUE(index) << index.error().text();
    TypeFlags flags(*index);
    RelationTables tables = collect_relations(*index, flags);
    EntityList pieces = choose_pieces(*index, flags, tables);
    auto owner = assign_owners(*index, flags, tables, pieces);
    // Equal counts let plan piece i be compared with output piece i below.
    ASSERT_EQ(pieces.size(), s.pieces.size());

    // Entity index -> id through the parsed input (same order, same instances).
    ASSERT_EQ(s.parsed_input.instances.size(), index->size());
    std::vector<std::unordered_set<std::uint32_t>> present(s.files.size());
    for (std::size_t i = 0; i < s.files.size(); ++i)
      for (const auto& inst : s.files[i].instances) present[i].insert(inst.first);
    // counted[i] tallies the entities owned by piece i other than its root, spatial entities and
    // openings, and it must equal the piece's reported element count.
    std::vector<std::uint32_t> counted(s.files.size(), 0);
    for (std::uint32_t e = 0; e < index->size(); ++e) {
      // Entity index e maps to its id through the e-th parsed instance, which relies on the size
      // check above.
      std::uint32_t id = s.parsed_input.instances[e].first;
      for (std::size_t i = 0; i < s.files.size(); ++i) {
        if (owner[e] == i) {
          EXPECT_TRUE(present[i].count(id)) << "#" << id << " missing from " << s.pieces[i].file;
          if (e != pieces[i] && !flags.has(e, kSpatial) && !flags.has(e, kOpening)) ++counted[i];
        } else if (owner[e] != NO_PIECE && !flags.has(e, kSpatial) && index->ids.find(id) == e) {
          // Owned spatial entities also appear as parents of other pieces' roots.
          EXPECT_FALSE(present[i].count(id)) << "#" << id << " leaked into " << s.pieces[i].file;
        }
      }
    }
    for (std::size_t i = 0; i < s.files.size(); ++i) EXPECT_EQ(s.pieces[i].elements, counted[i]);
  }
}

TEST(Fixtures, BatchMarkingEqualsMarkingPieceByPiece) {
  REQUIRE_FIXTURES();
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.filename().string());
    auto index = index_step_file(model);
    ASSERT_TRUE(index) << index.error().text();
    TypeFlags flags(*index);
    RelationTables tables = collect_relations(*index, flags);
    EntityList pieces = choose_pieces(*index, flags, tables);
    auto owner = assign_owners(*index, flags, tables, pieces);
    OwnedLists owned(owner, pieces.size());
    SplitPlan plan{*index, flags, tables, pieces, owner, owned};
    PieceMarks batch_marks, piece_marks;
    EntityList work;
    // Batches cover the pieces BATCH_SIZE at a time, and the last batch may be partial; the count
    // that mark_batch returns gives its size.
    for (std::size_t b = 0; b * BATCH_SIZE < pieces.size(); ++b) {
      std::size_t count = mark_batch(plan, batch_marks, b);
      // The per-piece array is zeroed for every batch, so the previous batch's bits cannot match
      // by accident.
      piece_marks.resize(index->size());
      piece_marks.zero();
      for (std::size_t k = 0; k < count; ++k)
        mark_piece(plan, piece_marks, b * BATCH_SIZE + k, static_cast<unsigned>(k), work);
      for (std::uint32_t e = 0; e < index->size(); ++e)
        ASSERT_EQ(batch_marks[e], piece_marks[e]) << "batch " << b << ", entity " << e;
    }
  }
}

TEST(Fixtures, KnownTraitsOfTheModels) {
  REQUIRE_FIXTURES();
  TempFolder tmp;
  // The folder is dereferenced only after REQUIRE_FIXTURES has run.
  auto dir = *fixture_folder();
  // Storey counts from the fixtures' description; storeys come first, in file order.
  const std::pair<const char*, std::size_t> storeys[] = {{"fzk_haus.ifc", 2},
                                                         {"duplex.ifc", 4},
                                                         {"house_cyrillic.ifc", 3},
                                                         {"wall_door_column_4x3.ifc", 2},
                                                         {"archicad17_multiline.ifc", 2},
                                                         {"openhouse_ifc4.ifc", 1}};
  // A model must yield at least its storey count of pieces, with exactly one storey in each of the
  // first files and at most one in the rest.
  for (const auto& [name, count] : storeys) {
    SCOPED_TRACE(name);
    SplitModel s = split(dir / name, tmp / name);
    ASSERT_GE(s.pieces.size(), count);
    for (std::size_t i = 0; i < s.files.size(); ++i) {
      std::size_t storeys_in_file = 0;
      for (const auto& inst : s.files[i].instances)
        storeys_in_file += type_of(inst.second) == "IFCBUILDINGSTOREY";
      // A storey's file holds its own storey only; other pieces at most their parent storey.
      if (i < count) {
        EXPECT_EQ(storeys_in_file, 1u) << s.pieces[i].file;
      } else {
        EXPECT_LE(storeys_in_file, 1u) << s.pieces[i].file;
      }
    }
  }
  // The road model's pieces contain no storey instance at all.
  SplitModel road = split(dir / "kit_road_4x3.ifc", tmp / "road");
  EXPECT_GT(road.pieces.size(), 32u);  // more than one batch
  for (const auto& f : road.files)
    for (const auto& inst : f.instances) EXPECT_NE(type_of(inst.second), "IFCBUILDINGSTOREY");

  // A single piece with an empty name still gets a numbered file, "01-part.ifc".
  SplitModel open = split(dir / "openhouse_ifc4.ifc", tmp / "open");
  ASSERT_EQ(open.pieces.size(), 1u);
  EXPECT_EQ(open.pieces[0].name, "");
  EXPECT_EQ(open.pieces[0].file, "01-part.ifc");

  SplitModel cyr = split(dir / "house_cyrillic.ifc", tmp / "cyr");
  // Every piece name of this model holds a byte with the high bit set, so its non-ASCII text
  // reaches the names.
  for (const auto& p : cyr.pieces) {
    EXPECT_TRUE(std::any_of(p.name.begin(), p.name.end(), [](char c) { return c & 0x80; }))
        << p.name;
  }
  // These two models split without error, since split expects success, yet they give no pieces.
  for (const char* none : {"newlines_in_strings.ifc", "solidus_escape.ifc"}) {
    SplitModel s = split(dir / none, tmp / none);
    EXPECT_TRUE(s.pieces.empty()) << none;
  }
}

}  // namespace
}  // namespace ifctest
