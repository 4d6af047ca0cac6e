/*
 * Tests the data-section indexer. For every instance it checks the recorded type name, stored
 * references, byte span and reference count, and checks that the id lookup maps each id to its
 * last instance. Table-driven cases run under read buffers from one byte to 8 MiB, so scanner
 * state must survive any cut between reads. Separate tests cover id saturation, sparse versus
 * dense lookup, the wide offset and length columns, the type-name and instance-length limits, and,
 * when fixture models exist, agreement with the simple parser in support.cpp.
 */
#include <ostream>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "ifcsplit/base/errors.h"
#include "support.h"

namespace ifctest {
namespace {

using ifcsplit::LIST_REF_FLAG;
using ifcsplit::StepIndex;

// A reference found inside a nested parenthesised list is stored with this flag ORed in, while a
// reference at the top attribute level is stored plain. In "IFCX(#1,(#2,#3))" that gives 1, 2|L
// and 3|L.
constexpr std::uint32_t L = LIST_REF_FLAG;

// One expected instance in file order. refs lists the values as stored, flags included. Id 0, ids
// above 2147483647 and '#' inside quoted strings never appear, as the reference_kinds and
// largest_reference_id rows show.
struct Expected {
  std::uint32_t id;
  std::string type;
  std::vector<std::uint32_t> refs;
  std::string text;  // the instance's bytes
};

// data is appended to kHeader, and entities lists every instance the index must hold, in index
// order.
struct IndexCase {
  const char* label;
  std::string data;  // the data section
  std::vector<Expected> entities;
};

// Names the case in test output, not its bytes.
void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << c.label;
}

// Copies the reference range into a vector so gtest can compare and print it.
std::vector<std::uint32_t> refs_of(const StepIndex& ix, std::uint32_t e) {
  auto r = ix.references(e);
  return {r.begin(), r.end()};
}

// Finds the id of an entity through the lookup: the id whose entry names it.
void check_entities(const StepIndex& ix, const std::string& file,
                    const std::vector<Expected>& expected) {
  // The sizes must match first, since the loop indexes expected by the index's own count.
  ASSERT_EQ(ix.size(), expected.size());
  for (std::uint32_t e = 0; e < ix.size(); ++e) {
    SCOPED_TRACE(cat("entity ", e));
    const Expected& x = expected[e];
    EXPECT_EQ(ix.type_name(e), x.type);
    EXPECT_EQ(refs_of(ix, e), x.refs);
    auto rec = ix.entity(e);
    // Offsets are absolute within the whole file, header included. The span runs from '#' through
    // the closing ';' and excludes any line end after it.
    EXPECT_EQ(file.substr(rec.offset, rec.length), x.text);
    // The record's ref_count must equal the number of references actually stored for the instance.
    EXPECT_EQ(rec.ref_count, x.refs.size());
  }
}

class IndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexTest, StateMachine) {
  const IndexCase& c = GetParam();
  std::string file = kHeader + c.data;
  // Buffers below 64 bytes take the byte-at-a-time path, the large one the block scan;
  // sizes that cut instances anywhere check that the state carries across reads.
  for (std::size_t buffer : {1u, 2u, 5u, 13u, 64u, 100u, 8388608u}) {
    SCOPED_TRACE(cat("buffer ", buffer));
    // Every buffer size is indexed from scratch, so each run must reproduce the same entities and
    // lookup.
    auto ix = index_bytes(file, buffer);
    ASSERT_TRUE(ix) << ix.error().text();
    check_entities(*ix, file, c.entities);
    for (std::uint32_t e = 0; e < ix->size(); ++e) {
      // The expected id is looked up through the index's own id table, which must contain every id
      // that was indexed.
      auto found = ix->ids.find(c.entities[e].id);
      ASSERT_TRUE(found.has_value());
      // Duplicates resolve to the later instance, so compare the id's last holder.
      std::uint32_t last = e;
      for (std::uint32_t k = 0; k < ix->size(); ++k)
        if (c.entities[k].id == c.entities[e].id) last = k;
      EXPECT_EQ(*found, last);
    }
  }
}

// Each row pins one scanner rule. White space, including tab, CR, LF and form feed, is skipped
// inside ids and type names. Type names are upper-cased, cut to 64 bytes and keep other bytes,
// vertical tab included. A complex instance opening with '(' gets an empty type name. Comments
// between instances hide candidates, but inside an instance their references still count. Quoted
// strings, doubled quotes included, hide '#', ';' and parentheses. Malformed candidates are
// dropped. A ';' ends an instance only at depth zero or below. A final instance without ';' is
// dropped, and scanning continues past ENDSEC.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexTest,
    ::testing::Values(
        IndexCase{"spaces_in_id",
                  "# 12 =IFCX();\n#1 2=IFCY();\n",
                  {{12, "IFCX", {}, "# 12 =IFCX();"}, {12, "IFCY", {}, "#1 2=IFCY();"}}},
        IndexCase{"empty_type_name_and_nested",
                  "#5=(IFCA()IFCB(#7));\n",
                  {{5, "", {7 | L}, "#5=(IFCA()IFCB(#7));"}}},
        IndexCase{
            "reference_kinds",
            "#9=IFCX(#1,(#2,#3),IFCLABEL('#4'),#0,#3000000000);\n",
            {{9, "IFCX", {1, 2 | L, 3 | L}, "#9=IFCX(#1,(#2,#3),IFCLABEL('#4'),#0,#3000000000);"}}},
        IndexCase{"largest_reference_id",
                  "#1=X(#2147483647,#2147483648);",
                  {{1, "X", {2147483647}, "#1=X(#2147483647,#2147483648);"}}},
        IndexCase{"lower_case_type_with_space",
                  "#12=ifcwall (#1);\n",
                  {{12, "IFCWALL", {1}, "#12=ifcwall (#1);"}}},
        IndexCase{"type_name_keeps_other_bytes",
                  "#1=Ifc;#)x\xC3\xA9(#2);",
                  {{1, "IFC;#)X\xC3\xA9", {2}, "#1=Ifc;#)x\xC3\xA9(#2);"}}},
        IndexCase{"type_name_cut_at_64",
                  "#1=" + std::string(70, 'a') + "();",
                  {{1, std::string(64, 'A'), {}, "#1=" + std::string(70, 'a') + "();"}}},
        IndexCase{"comment_between_instances",
                  "/* #1=IFCX(); */\n#2=IFCY(/* #3=IFCZ(); */#4);\n",
                  {{2, "IFCY", {3, 4}, "#2=IFCY(/* #3=IFCZ(); */#4);"}}},
        IndexCase{"comment_states",
                  "/#1=A();/**/#2=B();/***#3=C();**/#4=D();/*/#5=E();*/#6=F();",
                  {{1, "A", {}, "#1=A();"},
                   {2, "B", {}, "#2=B();"},
                   {4, "D", {}, "#4=D();"},
                   {6, "F", {}, "#6=F();"}}},
        IndexCase{"strings_hide_delimiters",
                  "#1=X('a;b)(#2''#3',#4);#2=Y('');",
                  {{1, "X", {4}, "#1=X('a;b)(#2''#3',#4);"}, {2, "Y", {}, "#2=Y('');"}}},
        IndexCase{"dropped_candidates",
                  "#=X();#a1=B();##7=C();#8=D();#9 x=E();",
                  {{8, "D", {}, "#8=D();"}}},
        IndexCase{"equals_before_digit", "#=1=X();#3=Y();", {{3, "Y", {}, "#3=Y();"}}},
        IndexCase{"semicolon_in_depth",
                  "#1=X((#2;#3));#4=Y();",
                  {{1, "X", {2 | L, 3 | L}, "#1=X((#2;#3));"}, {4, "Y", {}, "#4=Y();"}}},
        IndexCase{"negative_depth_ends",
                  "#1=X());#2=Y(#1);",
                  {{1, "X", {}, "#1=X());"}, {2, "Y", {1}, "#2=Y(#1);"}}},
        IndexCase{"reference_ends_at_semicolon", "#1=X(#2));", {{1, "X", {2}, "#1=X(#2));"}}},
        IndexCase{"white_space_kinds",
                  "#\t1\r\n=\fIFC\nX\t(#2);#3=\vA();",
                  {{1, "IFCX", {2}, "#\t1\r\n=\fIFC\nX\t(#2);"}, {3, "\vA", {}, "#3=\vA();"}}},
        IndexCase{"multi_line_instance",
                  "#1=IFCX(\r\n  #2,\r\n  (#3)\r\n);\r\n",
                  {{1, "IFCX", {2, 3 | L}, "#1=IFCX(\r\n  #2,\r\n  (#3)\r\n);"}}},
        IndexCase{"duplicate_ids",
                  "#1=A();#2=B(#1);#1=C();",
                  {{1, "A", {}, "#1=A();"}, {2, "B", {1}, "#2=B(#1);"}, {1, "C", {}, "#1=C();"}}},
        IndexCase{
            "unterminated_last_instance", "#1=A(#5);#2=B(#6,#7", {{1, "A", {5}, "#1=A(#5);"}}},
        IndexCase{"after_end_section",
                  "#1=A();\nENDSEC;\nEND-ISO-10303-21;\n#2=B();",
                  {{1, "A", {}, "#1=A();"}, {2, "B", {}, "#2=B();"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// An id with more digits than 32 bits hold saturates to 4294967295 instead of wrapping, and the
// lookup can still find it.
TEST(IndexIds, SaturateAndResolve) {
  auto ix = index_bytes(kHeader + "#99999999999=A(#1);#1=B(#4294967295);");
  ASSERT_TRUE(ix) << ix.error().text();
  ASSERT_EQ(ix->size(), 2u);
  EXPECT_EQ(ix->ids.find(4294967295u), std::optional<std::uint32_t>(0));
  EXPECT_EQ(ix->ids.find(1), std::optional<std::uint32_t>(1));
  // An id that only appears as a reference, never as an instance, gives no lookup result.
  EXPECT_FALSE(ix->ids.find(2).has_value());
  // 4294967295 is above the largest reference id, so it is not stored.
  EXPECT_TRUE(ix->references(1).empty());
}

// An id near four billion must make the lookup fall back to a sparse form sized by the instance
// count. Peak resident memory is sampled with getrusage before and after indexing to catch a table
// sized by the largest id.
TEST(IndexIds, HugeIdUsesMemoryOfTheInstanceCount) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto ix = index_bytes(kHeader + "#4000000000=IFCX(#7);#7=IFCY();#2=IFCZ(#4000000000);");
  ASSERT_TRUE(ix) << ix.error().text();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_FALSE(ix->ids.dense());
  EXPECT_LT(ix->ids.memory_bytes(), 4096u);
  // A direct table would have touched 16 GB; allow the test's own files and buffers.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
  // Sparse lookups must give the same answers a dense table would, including misses on an unused
  // small id and on the id just above the largest.
  EXPECT_EQ(ix->ids.find(4000000000u), std::optional<std::uint32_t>(0));
  EXPECT_EQ(ix->ids.find(7), std::optional<std::uint32_t>(1));
  EXPECT_EQ(ix->ids.find(2), std::optional<std::uint32_t>(2));
  EXPECT_FALSE(ix->ids.find(3).has_value());
  EXPECT_FALSE(ix->ids.find(4000000001u).has_value());
}

// The sparse form also resolves duplicates to the later instance: 3000000000 maps to index 2 and 5
// maps to index 3.
TEST(IndexIds, SparseLookupKeepsTheLaterDuplicate) {
  auto ix = index_bytes(kHeader + "#3000000000=A();#5=B();#3000000000=C();#5=D();#6=E();");
  ASSERT_TRUE(ix) << ix.error().text();
  EXPECT_FALSE(ix->ids.dense());
  EXPECT_EQ(ix->ids.find(3000000000u), std::optional<std::uint32_t>(2));
  EXPECT_EQ(ix->ids.find(5), std::optional<std::uint32_t>(3));
  EXPECT_EQ(ix->ids.find(6), std::optional<std::uint32_t>(4));
  EXPECT_FALSE(ix->ids.find(4).has_value());
}

TEST(IndexIds, EarlyHighIdTurnsDenseOnceEnoughInstancesFollow) {
  // The first id is above the table limit of one instance, but not of all of them.
  ifcsplit::PodArray<std::uint32_t> ids;
  ids.push_back(300000);
  for (std::uint32_t id = 1; id <= 200000; ++id) ids.push_back(id);
  ids.push_back(300000);
  // build chooses dense or sparse from the whole id list, not from its first entry. Here 200002
  // entries with a largest id of 300000 give a dense table.
  auto lookup = ifcsplit::IdLookup::build(ids);
  EXPECT_TRUE(lookup.dense());
  // The repeated 300000 resolves to its last position, 200001, and ids never pushed, such as
  // 200001, miss.
  EXPECT_EQ(lookup.find(300000), std::optional<std::uint32_t>(200001));
  EXPECT_EQ(lookup.find(1), std::optional<std::uint32_t>(1));
  EXPECT_EQ(lookup.find(200000), std::optional<std::uint32_t>(200000));
  EXPECT_FALSE(lookup.find(200001).has_value());
  EXPECT_FALSE(lookup.find(300001).has_value());
}

// The columns must round-trip values that need more than 16 or 32 bits: offsets past 4 GiB, and
// lengths on both sides of 65535 up to 4294967295.
TEST(IndexColumns, OffsetsAndLengthsPastSixteenAndThirtyTwoBits) {
  ifcsplit::OffsetColumn offsets;
  ifcsplit::LengthColumn lengths;
  const std::uint64_t at[] = {5, 4294967290ull, 4294967300ull, 4294967310ull, 21474836480ull};
  const std::uint32_t len[] = {65534, 65535, 7, 4294967295u, 70000};
  for (int i = 0; i < 5; ++i) {
    offsets.push_back(at[i]);
    lengths.push_back(len[i]);
  }
  ASSERT_EQ(offsets.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(offsets[i], at[i]);
    EXPECT_EQ(lengths[i], len[i]);
  }
}

TEST(IndexLimits, TypeNamesUpTo65536) {
  // 65,536 distinct names pass; one more is refused. Names are short so the file stays small.
  std::string data;
  // Ids start at 1, and names T0 to T65535 are all distinct, giving exactly 65536 names.
  for (std::uint32_t i = 0; i < 65536; ++i) data += cat("#", i + 1, "=T", i, "();");
  // Reusing T0 adds no new name, so one more instance still fits and lands at index 65536.
  auto ok = index_bytes(kHeader + data + "#70000=T0();");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->type_names.size(), 65536u);
  EXPECT_EQ(ok->type_name(65536), "T0");
  EXPECT_EQ(ok->type_name(65535), "T65535");
  // A 65537th distinct name fails the whole index rather than dropping one instance.
  auto over = index_bytes(kHeader + data + "#70000=T65536();");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "not an IFC file (more than 65536 type names)");
}

TEST(IndexLimits, OverlongInstanceIsRefused) {
  // The real bound is 4 GiB - 1 bytes; a lowered bound shows the same path with a small file.
  ifcsplit::IndexLimits limits;
  limits.max_instance_length = 10;
  // "#1=A(#22);" is exactly 10 bytes, the lowered bound, while the next input is 11 bytes and is
  // refused.
  auto ok = index_bytes(kHeader + "#1=A(#22);", 8388608, limits);
  ASSERT_TRUE(ok) << ok.error().text();
  auto over = index_bytes(kHeader + "#1=A(#222);", 8388608, limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "not an IFC file (instance longer than 4 GiB)");
  // An over-long candidate cut off by the end of the file is only dropped.
  auto dropped = index_bytes(kHeader + "#1=A(#2222222", 8388608, limits);
  ASSERT_TRUE(dropped) << dropped.error().text();
  EXPECT_EQ(dropped->size(), 0u);
}

// Real models are indexed with buffers of 63 and 4099 bytes, so reads cut instances at many points
// on both paths. Every column must match the single large-buffer index.
TEST(IndexFixtures, EveryBufferSizeGivesTheSameIndex) {
  REQUIRE_FIXTURES();
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.string());
    std::string bytes = read_file(model);
    auto whole = index_bytes(bytes);
    ASSERT_TRUE(whole) << whole.error().text();
    ASSERT_GT(whole->size(), 0u);
    for (std::size_t buffer : {63u, 4099u}) {
      auto part = index_bytes(bytes, buffer);
      ASSERT_TRUE(part) << part.error().text();
      ASSERT_EQ(part->size(), whole->size());
      EXPECT_EQ(part->header, whole->header);
      for (std::uint32_t e = 0; e < whole->size(); ++e) {
        ASSERT_EQ(part->offsets[e], whole->offsets[e]);
        ASSERT_EQ(part->lengths[e], whole->lengths[e]);
        ASSERT_EQ(part->type_name(e), whole->type_name(e));
        ASSERT_EQ(refs_of(*part, e), refs_of(*whole, e));
      }
    }
  }
}

// Checks each indexed instance against parse_step, which is the simple parser in support.cpp. The
// instance text must be equal, the type name must match type_of, and references must match after
// masking off the list flag and removing id 0.
TEST(IndexFixtures, InstancesMatchAnIndependentReading) {
  REQUIRE_FIXTURES();
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.string());
    std::string bytes = read_file(model);
    auto ix = index_bytes(bytes);
    ASSERT_TRUE(ix) << ix.error().text();
    ParsedFile parsed = parse_step(bytes);
    ASSERT_EQ(parsed.instances.size(), ix->size());
    for (std::uint32_t e = 0; e < ix->size(); ++e) {
      auto rec = ix->entity(e);
      ASSERT_EQ(bytes.substr(rec.offset, rec.length), parsed.instances[e].second);
      ASSERT_EQ(ix->type_name(e), type_of(parsed.instances[e].second));
      std::vector<std::uint32_t> ids;
      for (std::uint32_t r : ix->references(e)) ids.push_back(r & ~L);
      auto expected = referenced_ids(parsed.instances[e].second);
      // The index never stores id 0, so the plain reading drops it before comparing.
      std::erase(expected, 0u);
      ASSERT_EQ(ids, expected);
    }
  }
}

}  // namespace
}  // namespace ifctest
