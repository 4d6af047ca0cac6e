/*
 * Tests the planning stage that turns a model into pieces and decides which instances each piece's
 * file holds. A piece is made for each storey and for each other spatial structure that holds
 * elements. The Model fixture runs index_bytes, TypeFlags, collect_relations, choose_pieces,
 * assign_owners, OwnedLists and SplitPlan in that order, each taking the results of the ones
 * before. Marking works on batches of up to BATCH_SIZE pieces and sets one bit per piece in each
 * entity's mark word; mark_batch must agree bit for bit with mark_piece run per piece. Tests also
 * cover relation tables, ownership, foreign references and a full split of many storeys.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ifcsplit/plan/marking.h"
#include "support.h"

namespace ifctest {
namespace {

using namespace ifcsplit;

// Everything the marking needs, built from the data lines of a model.
struct Model {
  // Throws with the index error text if the bytes do not index, failing the test at once.
  explicit Model(const std::vector<std::string>& lines) {
    auto ix = index_bytes(step_file(lines));
    if (!ix) throw std::runtime_error(ix.error().text());
    index = std::make_unique<StepIndex>(std::move(*ix));
    flags = std::make_unique<TypeFlags>(*index);
    tables = collect_relations(*index, *flags);
    pieces = choose_pieces(*index, *flags, tables);
    owner = assign_owners(*index, *flags, tables, pieces);
    owned = std::make_unique<OwnedLists>(owner, pieces.size());
    plan = std::make_unique<SplitPlan>(SplitPlan{*index, *flags, tables, pieces, owner, *owned});
    // Entity numbers map back to ids by probing every id below 100000, so models built here must
    // keep their ids under that bound; other entities read as id 0.
    ids_by_entity.assign(index->size(), 0);
    for (std::uint32_t id = 0; id < 100000; ++id)
      if (auto f = index->ids.find(id)) ids_by_entity[*f] = id;
  }
  // The id must exist in the model, since the found entity is dereferenced directly.
  std::uint32_t entity(std::uint32_t id) const { return *index->ids.find(id); }
  std::uint32_t id_of(std::uint32_t e) const { return ids_by_entity[e]; }
  std::vector<std::uint32_t> ids(const EntityList& entities) const {
    std::vector<std::uint32_t> out;
    for (auto e : entities) out.push_back(id_of(e));
    return out;
  }
  std::vector<std::uint32_t> piece_ids() const { return ids(pieces); }
  // Ids of the entities that piece `p`'s file holds, in file order.
  std::vector<std::uint32_t> marked(std::size_t p) {
    PieceMarks marks;
    // p / BATCH_SIZE picks the batch and p % BATCH_SIZE the bit. With 64 per batch, piece 70 is
    // bit 6 of batch 1.
    mark_batch(*plan, marks, p / BATCH_SIZE);
    std::vector<std::uint32_t> out;
    for (std::uint32_t e = 0; e < index->size(); ++e)
      if (marks[e] & (MarkBits{1} << (p % BATCH_SIZE))) out.push_back(id_of(e));
    return out;
  }
  std::optional<std::size_t> owner_of(std::uint32_t id) const {
    auto o = owner[entity(id)];
    // NO_PIECE marks an entity that no piece owns.
    if (o == NO_PIECE) return std::nullopt;
    return o;
  }

  std::unique_ptr<StepIndex> index;
  std::unique_ptr<TypeFlags> flags;
  RelationTables tables;
  EntityList pieces;
  PodArray<std::uint16_t> owner;
  std::unique_ptr<OwnedLists> owned;
  std::unique_ptr<SplitPlan> plan;
  std::vector<std::uint32_t> ids_by_entity;
};

// Project, site, building, two storeys; a wall with styled geometry in S1 and a column in S2.
std::vector<std::string> base_lines() {
  return {
      "#1=IFCPROJECT('p',#2,'Proj',$,$,$,$,(#20),#21);",
      "#2=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);",
      "#3=IFCSITE('s',#2,'Site',$,$,#30,$,$,.ELEMENT.,$,$,$,$,$);",
      "#4=IFCBUILDING('b',#2,'Bldg',$,$,#30,$,$,.ELEMENT.,$,$,$);",
      "#5=IFCBUILDINGSTOREY('s1',#2,'S1',$,$,#30,$,$,.ELEMENT.,0.);",
      "#6=IFCBUILDINGSTOREY('s2',#2,'S2',$,$,#30,$,$,.ELEMENT.,3.);",
      "#10=IFCRELAGGREGATES('a1',#2,$,$,#1,(#3));",
      "#11=IFCRELAGGREGATES('a2',#2,$,$,#3,(#4));",
      "#12=IFCRELAGGREGATES('a3',#2,$,$,#4,(#5,#6));",
      "#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#31,$);",
      "#21=IFCUNITASSIGNMENT((#22));",
      "#22=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
      "#30=IFCLOCALPLACEMENT($,#31);",
      "#31=IFCAXIS2PLACEMENT3D(#32,$,$);",
      "#32=IFCCARTESIANPOINT((0.,0.,0.));",
      "#40=IFCWALL('w1',#2,'W1',$,$,#30,#41,$,$);",
      "#41=IFCPRODUCTDEFINITIONSHAPE($,$,(#42));",
      "#42=IFCSHAPEREPRESENTATION(#20,'Body','SweptSolid',(#43));",
      "#43=IFCBLOCK(#31,1.,1.,1.);",
      "#44=IFCSTYLEDITEM(#43,(#45),$);",
      "#45=IFCSURFACESTYLE('red',.BOTH.,(#46));",
      "#46=IFCSURFACESTYLESHADING(#47,$);",
      "#47=IFCCOLOURRGB($,1.,0.,0.);",
      "#50=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',#2,$,$,(#40),#5);",
      "#60=IFCCOLUMN('c',#2,'C',$,$,#30,$,$,$);",
      "#61=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',#2,$,$,(#60),#6);",
  };
}

// Returns a copy with the extra lines appended, so they follow the base lines in file order.
std::vector<std::string> with(std::vector<std::string> lines,
                              const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

using Ids = std::vector<std::uint32_t>;

// Of these sixteen spatial names, thirteen are stop types; space, spatial zone and external
// spatial element are spatial but not stops. Matching is exact, so lower case, a trailing space or
// a longer name fail.
TEST(TypeSets, SpatialAndStopTypes) {
  const char* spatial[] = {
      "IFCSITE",         "IFCROAD",           "IFCSPACE",          "IFCBRIDGE",
      "IFCPROJECT",      "IFCRAILWAY",        "IFCBUILDING",       "IFCFACILITY",
      "IFCROADPART",     "IFCBRIDGEPART",     "IFCRAILWAYPART",    "IFCSPATIALZONE",
      "IFCFACILITYPART", "IFCBUILDINGSTOREY", "IFCMARINEFACILITY", "IFCEXTERNALSPATIALELEMENT"};
  int stops = 0;
  for (const char* name : spatial) {
    EXPECT_TRUE(is_spatial_type(name)) << name;
    stops += is_stop_type(name);
  }
  EXPECT_EQ(stops, 13);
  for (const char* name : {"IFCSPACE", "IFCSPATIALZONE", "IFCEXTERNALSPATIALELEMENT"})
    EXPECT_FALSE(is_stop_type(name)) << name;
  for (const char* name : {"ifcsite", "IFCSPACETYPE", "IFCSITE ", "IFCWALL", ""})
    EXPECT_FALSE(is_spatial_type(name)) << name;
}

TEST(Relations, CollectedInFileOrder) {
  Model m(with(base_lines(),
               {"#70=IFCRELAGGREGATES('x',#2,$,$,#4,(#6,#5));", "#71=IFCRELNESTS('n',#2,$,$,$,());",
                "#72=IFCRELCONTAINEDINSPATIALSTRUCTURE('e',#2,$,$,(),#6);",
                "#73=IFCRELCONTAINEDINSPATIALSTRUCTURE('f',$,$,$,(#60,#99),$);"}));
  // Every relationship record is listed in file order, including ones with an empty list or an
  // unset reference.
  EXPECT_EQ(m.ids(m.tables.relationships), (Ids{10, 11, 12, 50, 61, 70, 71, 72, 73}));
  EXPECT_EQ(m.ids(m.tables.styled_items), (Ids{44}));
  // The first aggregation in file order gives the parent; children lists collect all.
  EXPECT_EQ(m.id_of(m.tables.parent_of.at(m.entity(6))), 4u);
  // Duplicates stay: #12 gives 5, 6 and #70 gives 6, 5.
  EXPECT_EQ(m.ids(m.tables.children_of.at(m.entity(4))), (Ids{5, 6, 6, 5}));
  // A record without direct references adds nothing; one with an empty list is kept.
  ASSERT_EQ(m.tables.containment.size(), 3u);
  // #72's empty list adds nothing, so #6 still contains #60 alone.
  EXPECT_EQ(m.ids(m.tables.contained.at(m.entity(6))), (Ids{60}));
  EXPECT_TRUE(m.tables.containment[2].elements.empty());
}

// Storeys come first in file order, then other spatial structures that directly contain elements.
// Building #4 holds column #62 through #63, so it becomes piece 2 and owns the column.
TEST(Pieces, StoreysThenContainingStructures) {
  Model m(with(base_lines(), {"#62=IFCCOLUMN('bc',#2,'BC',$,$,#30,$,$,$);",
                              "#63=IFCRELCONTAINEDINSPATIALSTRUCTURE('c3',#2,$,$,(#62),#4);"}));
  EXPECT_EQ(m.piece_ids(), (Ids{5, 6, 4}));
  EXPECT_EQ(m.owner_of(4), 2u);
  EXPECT_EQ(m.owner_of(62), 2u);
  EXPECT_EQ(m.owner_of(5), 0u);
  EXPECT_EQ(m.owner_of(6), 1u);
  EXPECT_EQ(m.owner_of(40), 0u);
  EXPECT_EQ(m.owner_of(60), 1u);
  EXPECT_FALSE(m.owner_of(1));
  EXPECT_FALSE(m.owner_of(3));
  // Project, site and shared geometry such as block #43 have no owner.
  EXPECT_FALSE(m.owner_of(43));
}

// #63 names wall #40 as its structure, which is not spatial, so no third piece appears. The column
// #62 is defined after the record that names it.
TEST(Pieces, NonSpatialStructureIsNoPiece) {
  Model m(with(base_lines(), {"#63=IFCRELCONTAINEDINSPATIALSTRUCTURE('c3',#2,$,$,(#62),#40);",
                              "#62=IFCCOLUMN('bc',#2,'BC',$,$,#30,$,$,$);"}));
  EXPECT_EQ(m.piece_ids(), (Ids{5, 6}));
}

TEST(Pieces, NoStoreysNoContainmentNoPieces) {
  Model m({"#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);", "#2=IFCWALL('w',$,$,$,$,$,$,$,$);"});
  EXPECT_TRUE(m.pieces.empty());
}

// Pieces are capped at 65534 even with 65535 storeys. The first 65534 in file order are kept, so
// the last is entity 65533.
TEST(Pieces, AtMost65534) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 65535; ++i) lines.push_back(cat("#", i, "=IFCBUILDINGSTOREY();"));
  auto ix = index_bytes(step_file(lines));
  ASSERT_TRUE(ix);
  TypeFlags flags(*ix);
  RelationTables tables = collect_relations(*ix, flags);
  EntityList pieces = choose_pieces(*ix, flags, tables);
  ASSERT_EQ(pieces.size(), 65534u);
  EXPECT_EQ(pieces.back(), 65533u);
}

// #61 lists column #60 under S2 earlier in the file, but #64 lists it under S1, and the lower
// piece number decides.
TEST(Ownership, FirstStoreyInPieceOrderWins) {
  Model m(with(base_lines(), {"#64=IFCRELCONTAINEDINSPATIALSTRUCTURE('c5',#2,$,$,(#60,#40),#5);"}));
  EXPECT_EQ(m.owner_of(40), 0u);
  EXPECT_EQ(m.owner_of(60), 0u);  // listed under S1 too, and S1 is piece 0
}

// The opening takes its wall's owner only when the voids record has three direct references. With
// owner history $ it has two, and the opening stays unowned.
TEST(Ownership, VoidsNeedThreeDirectReferences) {
  struct Case {
    std::string voids;
    std::optional<std::size_t> opening_owner;
  };
  for (const Case& c : {Case{"#81=IFCRELVOIDSELEMENT('v',$,$,$,#40,#80);", std::nullopt},
                        Case{"#81=IFCRELVOIDSELEMENT('v',#2,$,$,#40,#80);", 0u}}) {
    SCOPED_TRACE(c.voids);
    Model m(with(base_lines(), {"#80=IFCOPENINGELEMENT('o',#2,$,$,$,#30,$,$,$);", c.voids}));
    EXPECT_EQ(m.owner_of(80), c.opening_owner);
    // Openings never count as elements.
    EXPECT_EQ(count_elements(*m.flags, m.owned->of(0), m.pieces[0]), 1u);
  }
}

// The space becomes piece 2 because it contains the chair, yet S1 owns both the space and the
// chair, so piece 2 owns nothing.
TEST(Ownership, SpaceUnderStoreyIsOwnedByTheStorey) {
  Model m(with(base_lines(), {"#70=IFCSPACE('sp',#2,'Room',$,$,#30,$,$,.ELEMENT.,.INTERNAL.,$);",
                              "#71=IFCRELAGGREGATES('a4',#2,$,$,#5,(#70));",
                              "#72=IFCFURNITURE('f',#2,'Chair',$,$,#30,$,$,$);",
                              "#73=IFCRELCONTAINEDINSPATIALSTRUCTURE('c4',#2,$,$,(#72),#70);"}));
  EXPECT_EQ(m.piece_ids(), (Ids{5, 6, 70}));
  EXPECT_EQ(m.owner_of(70), 0u);
  EXPECT_EQ(m.owner_of(72), 0u);
  EXPECT_TRUE(m.owned->of(2).empty());
  EXPECT_EQ(count_elements(*m.flags, m.owned->of(0), m.pieces[0]), 2u);  // wall and chair
  // The space's file: its parents with what they reference, no element of S1; S1's own
  // containment joins (S1 is marked there), its wall reference is filtered when written.
  EXPECT_EQ(m.marked(2), (Ids{1, 2, 3, 4, 5, 10, 11, 12, 20, 21, 22, 30, 31, 32, 50, 71}));
}

// Each storey file holds the shared project, site, building, context, units and placement chain.
// It adds its own storey, its elements with their geometry and styles, and its containment; the
// other storey and its contents stay out.
TEST(Marking, StoreyFiles) {
  Model m(base_lines());
  EXPECT_EQ(m.marked(0), (Ids{1,  2,  3,  4,  5,  10, 11, 12, 20, 21, 22, 30,
                              31, 32, 40, 41, 42, 43, 44, 45, 46, 47, 50}));
  // The column has no shape, so S2's file gets no geometry or style lines.
  EXPECT_EQ(m.marked(1), (Ids{1, 2, 3, 4, 6, 10, 11, 12, 20, 21, 22, 30, 31, 32, 60, 61}));
}

TEST(Marking, RelationshipOfFreeTargetsOnlyStaysOut) {
  // Type #90 and material #93 have no owner; #91 names S1's wall, while #92 names only the type.
  Model m(with(base_lines(),
               {"#90=IFCWALLTYPE('t',#2,'T',$,$,$,$,$,$,.STANDARD.);",
                "#91=IFCRELDEFINESBYTYPE('d',#2,$,$,(#40),#90);", "#93=IFCMATERIAL('Brick',$,$);",
                "#92=IFCRELASSOCIATESMATERIAL('m',#2,$,$,(#90),#93);"}));
  Ids s1 = m.marked(0);
  auto has = [&](std::uint32_t id) { return std::find(s1.begin(), s1.end(), id) != s1.end(); };
  EXPECT_TRUE(has(91));
  EXPECT_TRUE(has(90));   // reached from #91 in the closure
  EXPECT_FALSE(has(92));  // its targets are all free: it never touches the piece
  EXPECT_FALSE(has(93));
}

TEST(Marking, DirectReferenceToAnotherPieceKeepsRelationshipOut) {
  // A relationship whose direct reference is S2 leads outside S1's piece even though its
  // list names S1's wall; in S2's piece it joins.
  Model m(with(base_lines(), {"#95=IFCRELCONNECTSELEMENTS('x',#2,$,$,$,#6,(#40));"}));
  Ids s1 = m.marked(0), s2 = m.marked(1);
  EXPECT_EQ(std::count(s1.begin(), s1.end(), 95u), 0);
  EXPECT_EQ(std::count(s2.begin(), s2.end(), 95u), 1);
}

TEST(Marking, StyledItemsNeedAMarkedTarget) {
  // The second styled item names unmarked geometry first and marked geometry second.
  Model m(with(base_lines(),
               {"#48=IFCSTYLEDITEM(#99,(#45),$);", "#49=IFCSTYLEDITEM($,(#47,#43),$);",
                "#51=IFCSTYLEDITEM(#60,(#52),$);", "#52=IFCSURFACESTYLE('blue',.BOTH.,());"}));
  Ids s1 = m.marked(0);
  auto count = [&](std::uint32_t id) { return std::count(s1.begin(), s1.end(), id); };
  EXPECT_EQ(count(44), 1);
  // #48 styles #99, which does not exist, so nothing marks it.
  EXPECT_EQ(count(48), 0);
  EXPECT_EQ(count(49), 1);
  EXPECT_EQ(count(51), 0);  // #60 is S2's column: owned, never marked in S1
  EXPECT_EQ(count(52), 0);
}

TEST(Marking, ParentCyclesEnd) {
  // S1 under building, building under S1: the chain stops at the repeated entity. A storey
  // aggregated with itself is expanded once.
  Model m({"#4=IFCBUILDING('b',$,'B',$,$,$,$,$,.ELEMENT.,$,$,$);",
           "#5=IFCBUILDINGSTOREY('s1',$,'S1',$,$,$,$,$,.ELEMENT.,0.);",
           "#12=IFCRELAGGREGATES('a',$,$,$,#4,(#5));",
           "#13=IFCRELAGGREGATES('b',$,$,$,#5,(#4,#5));",
           "#7=IFCBUILDINGSTOREY('s2',$,'S2',$,$,$,$,$,.ELEMENT.,0.);",
           "#14=IFCRELAGGREGATES('c',$,$,$,#7,(#7));"});
  // Only the two storeys are pieces; the cycles add none.
  EXPECT_EQ(m.piece_ids(), (Ids{5, 7}));
  EXPECT_EQ(m.owner_of(5), 0u);
  EXPECT_EQ(m.owner_of(7), 1u);
  EXPECT_FALSE(m.owner_of(4));  // a stop type: never walked into
  // S1's file holds the building, the storey and both aggregations. Walking parents from #5
  // reaches #4, whose parent #5 is already seen.
  EXPECT_EQ(m.marked(0), (Ids{4, 5, 12, 13}));
  // #14 aggregates #7 with itself, and it joins S2's file once.
  EXPECT_EQ(m.marked(1), (Ids{7, 14}));
}

// is_foreign_reference answers, for one piece's bit within a batch's marks, whether a reference
// from that piece's file must be dropped.
TEST(Marking, ForeignReferences) {
  Model m(base_lines());
  PieceMarks marks;
  mark_batch(*m.plan, marks, 0);
  // S1 is piece 0, so it is bit 0 of batch 0.
  const std::uint32_t s1 = 1u << 0;
  EXPECT_TRUE(is_foreign_reference(*m.plan, marks, s1, 6));    // S2: spatial, unmarked
  EXPECT_TRUE(is_foreign_reference(*m.plan, marks, s1, 60));   // owned by S2
  EXPECT_FALSE(is_foreign_reference(*m.plan, marks, s1, 5));   // marked
  EXPECT_FALSE(is_foreign_reference(*m.plan, marks, s1, 93));  // no such instance
  EXPECT_FALSE(is_foreign_reference(*m.plan, marks, s1, 45));  // free, marked
  EXPECT_FALSE(is_foreign_reference(*m.plan, marks, MarkBits{1} << 1, 47));  // free, unmarked
  // The largest 32-bit id names no instance here, so it is not foreign.
  EXPECT_FALSE(is_foreign_reference(*m.plan, marks, s1, 4294967295u));
}

}  // namespace
}  // namespace ifctest

namespace ifctest {
namespace {

// `storeys` storeys, each holding one wall with a block of its own; all walls share one
// placement and one styled block. Ids of storey s: 1000 + 10 s (storey), + 1 (wall),
// + 2 (shape), + 3 (representation), + 4 (block), + 5 (containment).
std::vector<std::string> storey_lines(std::size_t storeys) {
  std::vector<std::string> lines = {
      "#1=IFCPROJECT('p',#2,'Proj',$,$,$,$,(#20),$);",
      "#2=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);",
      "#4=IFCBUILDING('b',#2,'Bldg',$,$,#30,$,$,.ELEMENT.,$,$,$);",
      "#10=IFCRELAGGREGATES('a1',#2,$,$,#1,(#4));",
      "#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#31,$);",
      "#30=IFCLOCALPLACEMENT($,#31);",
      "#31=IFCAXIS2PLACEMENT3D(#32,$,$);",
      "#32=IFCCARTESIANPOINT((0.,0.,0.));",
  };
  std::string aggregated;
  for (std::size_t s = 0; s < storeys; ++s) {
    // Storey 2, for example, gets ids 1020 to 1025.
    const std::size_t b = 1000 + 10 * s;
    lines.push_back(
        cat("#", b, "=IFCBUILDINGSTOREY('s", s, "',#2,'S", s, "',$,$,#30,$,$,.ELEMENT.,0.);"));
    lines.push_back(cat("#", b + 1, "=IFCWALL('w',#2,'W',$,$,#30,#", b + 2, ",$,$);"));
    lines.push_back(cat("#", b + 2, "=IFCPRODUCTDEFINITIONSHAPE($,$,(#", b + 3, "));"));
    lines.push_back(
        cat("#", b + 3, "=IFCSHAPEREPRESENTATION(#20,'Body','SweptSolid',(#", b + 4, "));"));
    lines.push_back(cat("#", b + 4, "=IFCBLOCK(#31,1.,1.,1.);"));
    lines.push_back(
        cat("#", b + 5, "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#2,$,$,(#", b + 1, "),#", b, ");"));
    // Collects "#1000,#1010,…" for aggregation #11, which is pushed after the loop so it is the
    // last line in file order.
    aggregated += cat(s == 0 ? "" : ",", "#", b);
  }
  lines.push_back("#11=IFCRELAGGREGATES('a2',#2,$,$,#4,(" + aggregated + "));");
  return lines;
}

TEST(Marking, EveryBitOfFullAndPartBatches) {
  // 64 pieces fill one batch; 150 leave 22 for a third.
  for (std::size_t storeys : {std::size_t{64}, std::size_t{150}}) {
    SCOPED_TRACE(cat(storeys, " storeys"));
    Model m(storey_lines(storeys));
    ASSERT_EQ(m.pieces.size(), storeys);
    PieceMarks batch_marks, piece_marks;
    EntityList work;
    for (std::size_t b = 0; b * BATCH_SIZE < storeys; ++b) {
      // A full batch returns 64; 150 storeys give 64, 64, then 22.
      const std::size_t count = mark_batch(*m.plan, batch_marks, b);
      ASSERT_EQ(count, std::min(BATCH_SIZE, storeys - b * BATCH_SIZE));
      piece_marks.resize(m.index->size());
      // Cleared for each batch, then rebuilt by marking each piece alone with its bit k; it must
      // equal the batch marks word for word.
      piece_marks.zero();
      for (std::size_t k = 0; k < count; ++k)
        mark_piece(*m.plan, piece_marks, b * BATCH_SIZE + k, static_cast<unsigned>(k), work);
      for (std::uint32_t e = 0; e < m.index->size(); ++e)
        ASSERT_EQ(batch_marks[e], piece_marks[e]) << "batch " << b << ", #" << m.id_of(e);
    }
    for (std::size_t p :
         {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}, storeys - 1}) {
      SCOPED_TRACE(cat("piece ", p));
      const auto s = static_cast<std::uint32_t>(1000 + 10 * p);
      // In file order: the shared head, the storey's own lines, the aggregation last.
      EXPECT_EQ(m.marked(p),
                (Ids{1, 2, 4, 10, 20, 30, 31, 32, s, s + 1, s + 2, s + 3, s + 4, s + 5, 11}));
    }
  }
}

// Seventy storeys span two batches. A real split must put exactly its own wall, id 1000 + 10 p +
// 1, in each piece file and count one element.
TEST(Marking, SplitOfManyStoreysHoldsEachWallOnce) {
  TempFolder tmp;
  write_file(tmp / "m.ifc", step_file(storey_lines(70)));
  auto pieces = split_ifc_file(tmp / "m.ifc", tmp / "out");
  ASSERT_TRUE(pieces) << pieces.error().text();
  ASSERT_EQ(pieces->size(), 70u);
  for (std::size_t p = 0; p < pieces->size(); ++p) {
    SCOPED_TRACE((*pieces)[p].file);
    ParsedFile f = parse_step(read_file(tmp / "out" / (*pieces)[p].file));
    std::vector<std::uint32_t> walls;
    for (const auto& [id, text] : f.instances)
      if (text.find("IFCWALL(") != std::string::npos) walls.push_back(id);
    EXPECT_EQ(walls, (Ids{static_cast<std::uint32_t>(1000 + 10 * p + 1)}));
    EXPECT_EQ((*pieces)[p].elements, 1u);
  }
}

}  // namespace
}  // namespace ifctest
