// Marking a batch on several threads gives exactly the marks of marking piece by piece, also
// where the pieces share geometry, so that threads set bits of the same words.
#include <gtest/gtest.h>

#include <memory>

#include "ifcsplit/plan/marking.h"
#include "ifcsplit/plan/relations.h"
#include "ifcsplit/plan/type_flags.h"
#include "support.h"

namespace ifctest {
namespace {

using namespace ifcsplit;

// `storeys` storeys whose walls all stand on one shared placement and context, with a
// relationship naming every storey.
std::string shared_geometry_model(std::size_t storeys) {
  // Every wall shares the placement #30, its axis #31 and the context #20, so the marks for all
  // pieces reach the same entities.
  std::vector<std::string> lines = {
      "#1=IFCPROJECT('p',$,'P',$,$,$,$,(#20),$);",
      "#4=IFCBUILDING('b',$,'B',$,$,#30,$,$,.ELEMENT.,$,$,$);",
      "#10=IFCRELAGGREGATES('a1',$,$,$,#1,(#4));",
      "#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#31,$);",
      "#30=IFCLOCALPLACEMENT($,#31);",
      "#31=IFCAXIS2PLACEMENT3D(#32,$,$);",
      "#32=IFCCARTESIANPOINT((0.,0.,0.));",
  };
  std::string aggregated;
  for (std::size_t s = 0; s < storeys; ++s) {
    // Each storey takes ten ids from 1000 + 10 * s: storey 0 uses 1000 to 1006 and storey 1 uses
    // 1010 to 1016, so ids never collide.
    const std::size_t b = 1000 + 10 * s;
    lines.push_back(cat("#", b, "=IFCBUILDINGSTOREY('s',$,'S", s, "',$,$,#30,$,$,.ELEMENT.,0.);"));
    lines.push_back(cat("#", b + 1, "=IFCWALL('w',$,'W',$,$,#30,#", b + 2, ",$,$);"));
    lines.push_back(cat("#", b + 2, "=IFCPRODUCTDEFINITIONSHAPE($,$,(#", b + 3, "));"));
    lines.push_back(
        cat("#", b + 3, "=IFCSHAPEREPRESENTATION(#20,'Body','SweptSolid',(#", b + 4, "));"));
    lines.push_back(cat("#", b + 4, "=IFCBLOCK(#31,1.,1.,1.);"));
    lines.push_back(cat("#", b + 5, "=IFCSTYLEDITEM(#", b + 4, ",(#40),$);"));
    lines.push_back(
        cat("#", b + 6, "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#", b + 1, "),#", b, ");"));
    // Builds "#1000,#1010,..." with a comma before each entry except the first.
    aggregated += cat(s == 0 ? "" : ",", "#", b);
  }
  // The style and the second aggregation come after all storeys, so file order differs from id
  // order and #40 is referenced before it appears.
  lines.push_back("#40=IFCSURFACESTYLE('red',.BOTH.,());");
  lines.push_back("#11=IFCRELAGGREGATES('a2',$,$,$,#4,(" + aggregated + "));");
  return step_file(lines);
}

struct Plan {
  // The index is set in the initializer list before the body runs, and the body builds each stage
  // from the ones before it.
  explicit Plan(StepIndex built) : index(std::move(built)) {
    flags = std::make_unique<TypeFlags>(index);
    tables = collect_relations(index, *flags);
    pieces = choose_pieces(index, *flags, tables);
    owner = assign_owners(index, *flags, tables, pieces);
    owned = std::make_unique<OwnedLists>(owner, pieces.size());
    plan = std::make_unique<SplitPlan>(SplitPlan{index, *flags, tables, pieces, owner, *owned});
  }
  StepIndex index;
  std::unique_ptr<TypeFlags> flags;
  RelationTables tables;
  EntityList pieces;
  PodArray<std::uint16_t> owner;
  std::unique_ptr<OwnedLists> owned;
  std::unique_ptr<SplitPlan> plan;
};

void expect_piece_by_piece_marks(const Plan& p) {
  PieceMarks batch_marks, piece_marks;
  EntityList work;
  for (std::size_t b = 0; b * BATCH_SIZE < p.pieces.size(); ++b) {
    piece_marks.resize(p.index.size());
    piece_marks.zero();
    // With a batch size of 64, as the test below counts, 150 pieces give 64, 64 and then min(64,
    // 150 - 128) = 22.
    const std::size_t count = std::min(BATCH_SIZE, p.pieces.size() - b * BATCH_SIZE);
    for (std::size_t k = 0; k < count; ++k)
      mark_piece(*p.plan, piece_marks, b * BATCH_SIZE + k, static_cast<unsigned>(k), work);
    // The marks of the batch before stay in the array: each run clears them first.
    for (unsigned threads : {2u, 3u, 4u, 7u}) {
      SCOPED_TRACE(cat("batch ", b, ", ", threads, " threads"));
      // batch_marks is reused across thread counts and batches without clearing, which tests that
      // mark_batch clears it itself.
      ASSERT_EQ(mark_batch(*p.plan, batch_marks, b, threads), count);
      for (std::uint32_t e = 0; e < p.index.size(); ++e)
        ASSERT_EQ(batch_marks[e], piece_marks[e]) << "entity " << e;
    }
  }
}

TEST(ParallelMarking, SharedGeometryOverSeveralBatches) {
  // 64 pieces fill one batch; 150 leave 22 for a third.
  for (std::size_t storeys : {std::size_t{5}, std::size_t{64}, std::size_t{150}}) {
    SCOPED_TRACE(cat(storeys, " storeys"));
    auto index = index_bytes(shared_geometry_model(storeys));
    ASSERT_TRUE(index) << index.error().text();
    Plan p(std::move(*index));
    // Every storey becomes one piece, so the piece count equals the storey count.
    ASSERT_EQ(p.pieces.size(), storeys);
    expect_piece_by_piece_marks(p);
  }
}

TEST(ParallelMarking, EveryFixture) {
  REQUIRE_FIXTURES();
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.filename().string());
    auto index = index_step_file(model);
    ASSERT_TRUE(index) << index.error().text();
    Plan p(std::move(*index));
    expect_piece_by_piece_marks(p);
  }
}

}  // namespace
}  // namespace ifctest
