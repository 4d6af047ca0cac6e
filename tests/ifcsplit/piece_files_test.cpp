/*
 * Checks the files a split writes. It covers the exact bytes of each piece for a small CRLF model
 * and a model with no pieces. It also covers failures before any writing, the bytes read across
 * two batches, and the removal of work files when a copy pass fails. files_in answers the folder's
 * file names sorted. bytes_read_by_process reads the Linux per-process read counter so that input
 * passes can be counted.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ifcsplit/base/errors.h"
#include "ifcsplit/split_job.h"
#include "support.h"

namespace ifctest {
namespace {

using ifcsplit::SplitPiece;

// Pieces repeat this header byte for byte, CRLF included, while the instances they copy end in a
// plain "\n".
const std::string kCrlfHeader =
    "ISO-10303-21;\r\nHEADER;\r\nFILE_SCHEMA(('IFC4'));\r\nENDSEC;\r\nDATA;\r\n";

// Two storeys; CRLF line ends, a comment holding an instance, an instance over two lines.
const std::string kTwoStoreys =
    kCrlfHeader +
    "#1=IFCPROJECT('p',$,'Proj',$,$,$,$,$,$);\r\n"
    "#3=IFCBUILDING('b',$,'B',$,$,$,$,$,.ELEMENT.,$,$,$);\r\n"
    "#5=IFCBUILDINGSTOREY('s1',$,'Level 1',$,$,#30,$,$,.ELEMENT.,0.);\r\n"
    "#6=IFCBUILDINGSTOREY('s2',$,'--Erdgeschoss (EG)--',$,$,#30,$,$,.ELEMENT.,3.);\r\n"
    "#10=IFCRELAGGREGATES('a',$,$,$,#1,(#3));\r\n"
    "#12=IFCRELAGGREGATES('a3',$,$,$,#3,(#5, #6));\r\n"
    "/* #99=IFCWALL(); */\r\n"
    "#30=IFCLOCALPLACEMENT($,$);  \r\n"
    "#40=IFCWALL('w1',$,'W1',\r\n$,$,#30,$,$,$);\r\n"
    "#50=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',$,$,$,(#40),#5);\r\n"
    "#60=IFCCOLUMN('c',$,'C',$,$,#30,$,$,$);\r\n"
    "#61=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',$,$,$,(#60),#6);\r\n"
    "ENDSEC;\r\nEND-ISO-10303-21;\r\n";

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PieceFiles, LayoutByteForByte) {
  TempFolder tmp;
  write_file(tmp / "m.ifc", kTwoStoreys);
  auto pieces = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out");
  ASSERT_TRUE(pieces) << pieces.error().text();

  // The comment and trailing spaces are gone, the CRLF inside #40 stays, #12 loses "#6" but keeps
  // ", " and the other storey's #60 and #61 are absent.
  const std::string s1 = kCrlfHeader +
                         "#1=IFCPROJECT('p',$,'Proj',$,$,$,$,$,$);\n"
                         "#3=IFCBUILDING('b',$,'B',$,$,$,$,$,.ELEMENT.,$,$,$);\n"
                         "#5=IFCBUILDINGSTOREY('s1',$,'Level 1',$,$,#30,$,$,.ELEMENT.,0.);\n"
                         "#10=IFCRELAGGREGATES('a',$,$,$,#1,(#3));\n"
                         "#12=IFCRELAGGREGATES('a3',$,$,$,#3,(#5, ));\n"
                         "#30=IFCLOCALPLACEMENT($,$);\n"
                         "#40=IFCWALL('w1',$,'W1',\r\n$,$,#30,$,$,$);\n"
                         "#50=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',$,$,$,(#40),#5);\n"
                         "ENDSEC;\nEND-ISO-10303-21;\n";
  // Here #12 loses "#5," while the space before #6 stays, giving "( #6)".
  const std::string s2 =
      kCrlfHeader +
      "#1=IFCPROJECT('p',$,'Proj',$,$,$,$,$,$);\n"
      "#3=IFCBUILDING('b',$,'B',$,$,$,$,$,.ELEMENT.,$,$,$);\n"
      "#6=IFCBUILDINGSTOREY('s2',$,'--Erdgeschoss (EG)--',$,$,#30,$,$,.ELEMENT.,3.);\n"
      "#10=IFCRELAGGREGATES('a',$,$,$,#1,(#3));\n"
      "#12=IFCRELAGGREGATES('a3',$,$,$,#3,( #6));\n"
      "#30=IFCLOCALPLACEMENT($,$);\n"
      "#60=IFCCOLUMN('c',$,'C',$,$,#30,$,$,$);\n"
      "#61=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',$,$,$,(#60),#6);\n"
      "ENDSEC;\nEND-ISO-10303-21;\n";
  // The storey names become file names: "Level 1" gives "01-Level-1.ifc" and "--Erdgeschoss
  // (EG)--" gives "02-Erdgeschoss--EG.ifc", each piece having one element.
  const std::vector<SplitPiece> expected = {
      {"01-Level-1.ifc", "Level 1", 1, s1.size()},
      {"02-Erdgeschoss--EG.ifc", "--Erdgeschoss (EG)--", 1, s2.size()},
  };
  EXPECT_EQ(*pieces, expected);
  EXPECT_EQ(read_file(tmp / "out" / "01-Level-1.ifc"), s1);
  EXPECT_EQ(read_file(tmp / "out" / "02-Erdgeschoss--EG.ifc"), s2);
  EXPECT_EQ(files_in(tmp / "out"),
            (std::vector<std::string>{"01-Level-1.ifc", "02-Erdgeschoss--EG.ifc"}));
}

// A model holding only a project yields no pieces, yet the nested output folders are still
// created, and left empty.
TEST(PieceFiles, NoPiecesCreatesTheFolderOnly) {
  TempFolder tmp;
  write_file(tmp / "m.ifc", step_file({"#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);"}));
  auto pieces = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "a" / "b" / "out");
  ASSERT_TRUE(pieces) << pieces.error().text();
  EXPECT_TRUE(pieces->empty());
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "out"));
  EXPECT_TRUE(files_in(tmp / "a" / "b" / "out").empty());
}

TEST(PieceFiles, FailuresBeforeWriting) {
  TempFolder tmp;
  write_file(tmp / "bad.ifc", "not a step file\nDATA;\n");
  write_file(tmp / "m.ifc", kTwoStoreys);
  write_file(tmp / "file", "x");
  struct Case {
    fs::path input, output;
    std::string error;
  };
  for (const Case& c :
       {Case{tmp / "missing.ifc", tmp / "o1", "No such file or directory (os error 2)"},
        Case{tmp / "bad.ifc", tmp / "o2", ifcsplit::kNotIfc.text},
        Case{tmp / "m.ifc", tmp / "file", "File exists (os error 17)"}}) {
    SCOPED_TRACE(c.output.string());
    auto r = ifcsplit::split_ifc_file(c.input, c.output);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
  // The missing and non-STEP inputs fail before any output folder is made.
  EXPECT_FALSE(fs::exists(tmp / "o1"));
  EXPECT_FALSE(fs::exists(tmp / "o2"));
}

std::uint64_t bytes_read_by_process() {
  // rchar counts the bytes this process has read; if the field is missing the answer is 0, and the
  // read difference then fails the lower bound.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST(PieceFiles, SixtyFiveStoreysTakeTwoBatchesAndThreePasses) {
  TempFolder tmp;
  const std::string model = many_storeys(65, 30000);
  write_file(tmp / "m.ifc", model);
  std::vector<std::size_t> batch_sizes;
  ifcsplit::SplitObserver observer;
  // Records the piece count of each batch, expected to be 64 and then 1.
  observer.batch_written = [&](std::size_t, std::size_t n, double) { batch_sizes.push_back(n); };

  const std::uint64_t before = bytes_read_by_process();
  auto pieces = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", observer);
  const std::uint64_t read = bytes_read_by_process() - before;
  ASSERT_TRUE(pieces) << pieces.error().text();

  EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{64, 1}));
  ASSERT_EQ(pieces->size(), 65u);
  // One pass for the index and one per batch, plus at most 4096 bytes per piece name. A batch
  // reads only the stretch of the input its pieces need: the first batch everything but the
  // last storey's wall, the second little more than its own piece.
  EXPECT_GE(read, 2 * model.size());
  // The allowance is two whole passes, plus the last piece's bytes, plus 4096 for each of the 65
  // names, plus 4096 more.
  EXPECT_LE(read, 2 * model.size() + (*pieces)[64].bytes + 65 * 4096 + 4096);

  for (int i = 0; i < 65; ++i) {
    const SplitPiece& p = (*pieces)[i];
    char expected_name[32];
    // Two-digit numbering: i = 0 gives "01-Storey-1.ifc" and i = 64 gives "65-Storey-65.ifc".
    std::snprintf(expected_name, sizeof expected_name, "%02d-Storey-%d.ifc", i + 1, i + 1);
    EXPECT_EQ(p.file, expected_name);
    EXPECT_EQ(p.elements, 1u);
    std::string text = read_file(tmp / "out" / p.file);
    EXPECT_EQ(p.bytes, text.size());
    ParsedFile f = parse_step(text);
    EXPECT_EQ(f.header, kHeader);
    EXPECT_EQ(f.trailer, "\nENDSEC;\nEND-ISO-10303-21;\n");
    // Project, building, storey, wall, containment, the two aggregations.
    ASSERT_EQ(f.instances.size(), 7u) << p.file;
    // Piece 0 expects id 100 and piece 64 expects 292, and the aggregation #3 names only that id.
    EXPECT_EQ(f.instances[2].first, static_cast<std::uint32_t>(100 + 3 * i));
    EXPECT_EQ(f.instances[5].second,
              cat("#3=IFCRELAGGREGATES('a',$,$,$,#2,(#", 100 + 3 * i, "));"));
  }
}

TEST(PieceFiles, FailedSplitRemovesItsWorkFiles) {
  TempFolder tmp;
  const std::string model = many_storeys(3, 200000);
  write_file(tmp / "m.ifc", model);
  ifcsplit::SplitObserver observer;
  // The input shrinks after the index was built: the copy pass ends short.
  observer.indexed = [&](double, std::uint32_t) {
    fs::resize_file(tmp / "m.ifc", model.size() / 2);
  };
  auto failed = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", observer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "failed to fill whole buffer");
  EXPECT_EQ(failed.error().kind(), sys::ErrorKind::ended_early);

  // The batch failed in its copy pass: none of its work files stays behind.
  EXPECT_EQ(files_in(tmp / "out"), std::vector<std::string>{});

  // Once the full input is restored, a new job into the same, now empty folder succeeds with all
  // three pieces.
  write_file(tmp / "m.ifc", model);
  auto again = ifcsplit::run_split_job(tmp / "out", tmp / "m.ifc");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(files_in(tmp / "out"),
            (std::vector<std::string>{"01-Storey-1.ifc", "02-Storey-2.ifc", "03-Storey-3.ifc"}));
}

}  // namespace
}  // namespace ifctest
