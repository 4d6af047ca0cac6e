/*
 * Checks how the header reader finds the end of a STEP header, meaning the bytes up to and
 * including the line that holds the DATA keyword. index_bytes writes each case to a temporary
 * file, reads the header and then indexes whatever follows it. Table-driven cases pair input bytes
 * with either the expected header text or the expected error text. The limit tests build headers
 * of exact sizes around HEADER_LIMIT, and the last test opens a path that does not exist through
 * index_step_file.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "ifcsplit/base/errors.h"
#include "ifcsplit/scan/step_header.h"
#include "support.h"

namespace ifctest {
namespace {

using ifcsplit::HEADER_LIMIT;

// One table row. Passing rows leave error empty and failing rows leave header unset, so only one
// of the two is ever compared.
struct HeaderCase {
  const char* label;
  std::string file;
  std::optional<std::string> header;  // the expected header, or none for a failure
  // Holds the text of one ifcsplit error constant and is checked only when header is unset.
  std::string error;
};

// Names the case in test output, not its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.label;
}

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// A passing case must return exactly the bytes through the DATA line, line end included. A failing
// case is checked by error text only, not by error kind.
TEST_P(HeaderTest, ReadsHeaderOrFails) {
  const HeaderCase& c = GetParam();
  auto index = index_bytes(c.file);
  if (c.header) {
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(index->header, *c.header);
  } else {
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().text(), c.error);
  }
}

// A magic line plus an empty HEADER section. Cases append their DATA line to it, so the expected
// header is kStart followed by that line.
const std::string kStart = "ISO-10303-21;\nHEADER;\nENDSEC;\n";

// The rows show the rules. A line holding only "data;" between blanks counts, but after ENDSEC on
// the same line only upper-case DATA counts. The magic must be upper case and may follow white
// space but not a byte order mark. "XDATA;" does not count. Undecodable bytes before DATA are
// kept. A file that ends right after "DATA;" still passes. The last argument names each generated
// test after its label.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTest,
    ::testing::Values(HeaderCase{"plain", kStart + "DATA;\n#1=A();\n", kStart + "DATA;\n", ""},
                      HeaderCase{"lower_case_between_spaces", kStart + "  data;  \r\n#1=A();",
                                 kStart + "  data;  \r\n", ""},
                      HeaderCase{"endsec_data_on_one_line",
                                 "ISO-10303-21;\nHEADER;\nENDSEC; DATA;\n#1=X();",
                                 "ISO-10303-21;\nHEADER;\nENDSEC; DATA;\n", ""},
                      HeaderCase{"endsec_lower_data_does_not_end",
                                 "ISO-10303-21;\nENDSEC; data;\n#1=X();\n", std::nullopt,
                                 ifcsplit::kNoDataSection.text},
                      HeaderCase{"data_line_without_line_end", "ISO-10303-21;\nDATA;",
                                 "ISO-10303-21;\nDATA;", ""},
                      HeaderCase{"unicode_space_trimmed",
                                 "ISO-10303-21;\n\xC2\xA0"
                                 "DATA;\xE2\x80\x83\n",
                                 "ISO-10303-21;\n\xC2\xA0"
                                 "DATA;\xE2\x80\x83\n",
                                 ""},
                      HeaderCase{"vertical_tab_is_unicode_space", "ISO-10303-21;\n\vDATA;\n",
                                 "ISO-10303-21;\n\vDATA;\n", ""},
                      HeaderCase{"leading_white_space_before_magic", " \n\tISO-10303-21;\nDATA;\n",
                                 " \n\tISO-10303-21;\nDATA;\n", ""},
                      HeaderCase{"byte_order_mark", "\xEF\xBB\xBFISO-10303-21;\nDATA;\n",
                                 std::nullopt, ifcsplit::kNotIfc.text},
                      HeaderCase{"lower_case_magic", "iso-10303-21;\nDATA;\n", std::nullopt,
                                 ifcsplit::kNotIfc.text},
                      HeaderCase{"no_data_line", "ISO-10303-21;\nHEADER;\nENDSEC;\n", std::nullopt,
                                 ifcsplit::kNoDataSection.text},
                      HeaderCase{"empty_file", "", std::nullopt, ifcsplit::kNoDataSection.text},
                      HeaderCase{"data_as_part_of_word", "ISO-10303-21;\nXDATA;x\n", std::nullopt,
                                 ifcsplit::kNoDataSection.text},
                      HeaderCase{"invalid_utf8_before_data",
                                 "ISO-10303-21;\n\xFF"
                                 "DATA;\n",
                                 "ISO-10303-21;\n\xFF"
                                 "DATA;\n",
                                 ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Pads a header to exactly `size` bytes with a comment line before "DATA;\n".
std::string header_of_size(std::size_t size) {
  // The pad excludes one byte for the newline that ends the pad line. For size 30 that gives 14 +
  // 9 + 1 + 6 = 30 bytes. size must exceed 20, or the unsigned subtraction wraps.
  std::string head = "ISO-10303-21;\n";
  std::string tail = "DATA;\n";
  std::string pad(size - head.size() - tail.size() - 1, 'x');
  return head + pad + "\n" + tail;
}

// A header of exactly HEADER_LIMIT bytes is accepted. One byte more fails with kHeaderTooLong,
// whose kind is too_large.
TEST(HeaderLimit, ExactlyTheLimitPassesOneMoreFails) {
  std::string at_limit = header_of_size(HEADER_LIMIT);
  ASSERT_EQ(at_limit.size(), HEADER_LIMIT);
  auto ok = index_bytes(at_limit + "#1=A();\n");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->header.size(), HEADER_LIMIT);
  // size() counts the indexed instances, here only the single "#1=A();" after the header.
  EXPECT_EQ(ok->size(), 1u);

  auto over = index_bytes(header_of_size(HEADER_LIMIT + 1) + "#1=A();\n");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), ifcsplit::kHeaderTooLong.text);
  EXPECT_EQ(over.error().kind(), sys::ErrorKind::too_large);
}

TEST(HeaderLimit, LongFileWithoutDataLineIsTooLong) {
  // The limit stops reading inside a line, before the end of the file is reached.
  std::string file = "ISO-10303-21;\n" + std::string(2 * HEADER_LIMIT, 'x');
  auto r = index_bytes(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), ifcsplit::kHeaderTooLong.text);
  EXPECT_EQ(r.error().kind(), sys::ErrorKind::too_large);
  // A file shorter than the limit with no DATA line reaches end of file instead. It reports
  // kNoDataSection with kind invalid, so the two failures tell apart running out of file from
  // running past the limit.
  auto short_file = index_bytes("ISO-10303-21;\n" + std::string(HEADER_LIMIT - 20, 'x'));
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().text(), ifcsplit::kNoDataSection.text);
  EXPECT_EQ(short_file.error().kind(), sys::ErrorKind::invalid);
}

// Buffers as small as one byte split the DATA line and its spaces across reads, yet the header and
// the single instance must match the large-buffer result.
TEST(HeaderLimit, SmallReadBufferGivesTheSameHeader) {
  std::string file = kStart + "  data;  \n#1=A();\n";
  for (std::size_t buffer : {1u, 2u, 3u, 7u, 64u}) {
    auto r = index_bytes(file, buffer);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->header, kStart + "  data;  \n") << "buffer " << buffer;
    EXPECT_EQ(r->size(), 1u);
  }
}

// The text is the system message followed by the operating system's error number in parentheses.
TEST(InputErrors, MissingFileGivesSystemText) {
  auto r = ifcsplit::index_step_file("/nonexistent-folder-ifc/a.ifc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ifctest
