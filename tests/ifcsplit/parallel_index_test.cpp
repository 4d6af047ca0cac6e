// The index built on several threads must be exactly the one-pass index: on the real models,
// on cut and damaged copies of them, and on files made to fool the chunk starts, with chunk
// cuts forced onto every byte.
#include <gtest/gtest.h>

#include <random>

#include "ifcsplit/base/errors.h"
#include "ifcsplit/scan/parallel_index.h"
#include "ifcsplit/scan/step_header.h"
#include "support.h"

namespace ifctest {
namespace {

using ifcsplit::IndexLimits;
using ifcsplit::ScanSetup;
using ifcsplit::StepIndex;

// Every observable part of two indexes, compared; answers the first difference or "".
std::string difference(const StepIndex& a, const StepIndex& b) {
  if (a.header != b.header) return "header";
  if (a.size() != b.size()) return cat("entity count ", a.size(), " != ", b.size());
  if (a.type_names.texts() != b.type_names.texts()) return "type names";
  if (a.refs.size() != b.refs.size())
    return cat("reference count ", a.refs.size(), " != ", b.refs.size());
  for (std::uint32_t e = 0; e < a.size(); ++e) {
    auto x = a.entity(e);
    auto y = b.entity(e);
    if (x.offset != y.offset || x.length != y.length || x.first_ref != y.first_ref ||
        x.ref_count != y.ref_count || x.type_index != y.type_index)
      return cat("entity ", e);
  }
  for (std::size_t r = 0; r < a.refs.size(); ++r)
    if (a.refs[r] != b.refs[r]) return cat("reference ", r);
  // The lookup by id: every id that is stored or referenced, and a few beside them.
  std::uint32_t top = 64;
  for (std::uint32_t r : a.refs) top = std::max(top, (r & ~ifcsplit::LIST_REF_FLAG) + 2);
  for (std::uint32_t id = 0; id < top && id < 4000000; ++id)
    if (a.ids.find(id) != b.ids.find(id)) return cat("id ", id);
  if (a.ids.dense() != b.ids.dense()) return "id lookup kind";
  return "";
}

// Indexes `file` once in one pass and once per setup on several threads, and checks that all
// agree. The threads really run: only a failing file falls back to the one pass.
void expect_same_index(const fs::path& file, const std::vector<ScanSetup>& setups,
                       const IndexLimits& limits = {}) {
  auto one = ifcsplit::index_step_file(file, limits, ScanSetup{1, 0});
  for (const ScanSetup& setup : setups) {
    SCOPED_TRACE(cat("threads ", setup.threads, ", chunk ", setup.chunk_bytes));
    auto reader = ifcsplit::InputReader::open(file);
    ASSERT_TRUE(reader) << reader.error().text();
    auto header = ifcsplit::read_step_header(*reader);
    if (!header) {
      ASSERT_FALSE(one);
      EXPECT_EQ(one.error().text(), header.error().text());
      continue;
    }
    StepIndex many;
    many.header = *header;
    auto outcome =
        ifcsplit::index_in_parallel(reader->file(), reader->position(), many, limits, setup);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(*outcome,
              one ? ifcsplit::ParallelOutcome::Done : ifcsplit::ParallelOutcome::Sequential);
    if (!one) {
      // The fallback gives the one-pass failure text.
      auto whole = ifcsplit::index_step_file(file, limits, setup);
      ASSERT_FALSE(whole);
      EXPECT_EQ(one.error().text(), whole.error().text());
      continue;
    }
    ASSERT_EQ(difference(*one, many), "");
  }
}

// From a few chunks to hundreds; 2 and 4 threads.
std::vector<ScanSetup> setups_for(std::size_t bytes) {
  return {{2, std::max<std::size_t>(1, bytes / 7)}, {4, std::max<std::size_t>(1, bytes / 300) + 1}};
}

TEST(ParallelIndex, EqualsOnePassOnEveryModel) {
  REQUIRE_FIXTURES();
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.filename().string());
    auto setups = setups_for(fs::file_size(model));
    setups.push_back({3, 2u << 20});  // the default chunk
    expect_same_index(model, setups);
  }
}

TEST(ParallelIndex, EqualsOnePassOnCutAndDamagedModels) {
  REQUIRE_FIXTURES();
  std::mt19937_64 rng(20261217);
  // Bytes that change what the machine does; a damaged copy may start strings anywhere.
  const std::string special = "';#()/*=\n";
  for (const auto& model : fixture_models()) {
    SCOPED_TRACE(model.filename().string());
    const std::string text = read_file(model);
    TempFolder tmp;
    for (int round = 0; round < 4; ++round) {
      std::string copy = text.substr(0, text.size() / 5 + rng() % (text.size() * 4 / 5));
      for (int flip = 0; flip < 2 + round * 20; ++flip)
        copy[rng() % copy.size()] = special[rng() % special.size()];
      SCOPED_TRACE(cat("round ", round, ", ", copy.size(), " bytes"));
      write_file(tmp / "copy.ifc", copy);
      expect_same_index(tmp / "copy.ifc", setups_for(copy.size()));
    }
  }
}

// Instances whose strings and the comments between them hold fake instances, quotes, ';',
// '#', line ends and comment marks; some instances have nested lists and typed values.
std::string fooling_data(std::mt19937_64& rng, std::size_t count) {
  const std::vector<std::string> strings = {
      "'#12=IFCWALL(#1,#2);'", "';'",   "'it''s;#3'", "''", "'\n#7=IFCX();\n'", "'/*'",
      "'a'';''#9=X('''",       "'*/;'", "'#'"};
  const std::vector<std::string> between = {
      "\n",   "/* #40=IFCFAKE('x'); */\n", "/* it's; ' */\n", "/**/",   "/ ",
      "\r\n", "/* ';' #41=Y(); */",        "ENDSEC;\n",       "#=X;\n", "#12 ;\n"};
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    out += between[rng() % between.size()];
    out += cat("#", i, "=IFC", static_cast<char>('A' + rng() % 5), "(");
    const int attributes = static_cast<int>(rng() % 5);
    for (int a = 0; a < attributes; ++a) {
      if (a > 0) out += ",";
      switch (rng() % 5) {
        case 0:
          out += strings[rng() % strings.size()];
          break;
        case 1:
          out += cat("#", 1 + rng() % (i + 3));
          break;
        case 2:
          out += cat("(#", 1 + rng() % i, ",#", 1 + rng() % i, ")");
          break;
        case 3:
          out += cat("IFCLABEL(", strings[rng() % strings.size()], ")");
          break;
        default:
          out += "$";
          break;
      }
    }
    out += ");";
  }
  return out;
}

TEST(ParallelIndex, EqualsOnePassWithChunkCutsAtEveryByte) {
  std::mt19937_64 rng(7);
  TempFolder tmp;
  for (int round = 0; round < 6; ++round) {
    const std::string data = fooling_data(rng, 12 + round * 6);
    // Round 0 ends inside a string, round 1 inside a comment, the rest with the trailer.
    std::string file = kHeader + data;
    if (round == 0) file += "\n#99=IFCX('open; #5=Y(";
    if (round == 1) file += "\n/* ';";
    if (round >= 2) file += "\n" + kTrailer;
    SCOPED_TRACE(cat("round ", round));
    write_file(tmp / "fooling.ifc", file);
    // Chunks of one byte put a cut on every byte of the data section; the other sizes put
    // seams at many distances from one another, with blocks of different lengths.
    std::vector<ScanSetup> setups;
    for (std::size_t chunk : {1, 2, 3, 4, 5, 7, 11, 13, 31, 64, 65, 100, 200})
      setups.push_back({chunk % 2 ? 2u : 4u, chunk});
    expect_same_index(tmp / "fooling.ifc", setups);
  }
}

TEST(ParallelIndex, SameFailureAsOnePass) {
  std::mt19937_64 rng(11);
  TempFolder tmp;
  write_file(tmp / "model.ifc", kHeader + fooling_data(rng, 40) + "\n" + kTrailer);
  struct Case {
    const char* label;
    IndexLimits limits;
  };
  const Case cases[] = {
      {"three type names allowed", {0xFFFFFFFFu, 3}},
      {"instances up to 30 bytes", {30, ifcsplit::TYPE_NAMES_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto one = ifcsplit::index_step_file(tmp / "model.ifc", c.limits, ScanSetup{1, 0});
    ASSERT_FALSE(one);
    expect_same_index(tmp / "model.ifc", {{2, 7}, {4, 64}, {3, 300}}, c.limits);
  }
}

}  // namespace
}  // namespace ifctest
