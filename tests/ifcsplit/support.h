// Helpers of the splitter tests: temporary folders, small files, synthetic STEP models and
// the fixture folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "headless_client.h"
#include "ifcsplit/scan/indexing.h"
#include "ifcsplit/split.h"

namespace ifctest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
using TempFolder = ordra::testing::TempDir;
using ordra::testing::read_file;
using ordra::testing::write_file;

// Joins texts and numbers (GCC 12 warns wrongly on "literal" + std::to_string(n) at -O3).
inline void append_part(std::string& out, std::string_view s) {
  out.append(s);
}
inline void append_part(std::string& out, char c) {
  out.push_back(c);
}
template <typename N>
requires std::is_integral_v<N>
inline void append_part(std::string& out, N n) {
  out.append(std::to_string(n));
}
template <typename... T>
std::string cat(const T&... parts) {
  std::string out;
  (append_part(out, parts), ...);
  return out;
}

inline const std::string kHeader =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
    "FILE_NAME('t.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
    "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
inline const std::string kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// A complete file: kHeader, the lines (each followed by LF), the trailer.
std::string step_file(const std::vector<std::string>& lines);

// `storeys` storeys named "Storey N", each containing one wall with a description of
// `padding` bytes.
std::string many_storeys(int storeys, std::size_t padding);

// Indexes `bytes` (written to a file) read through a buffer of `buffer_size` bytes.
sys::Result<ifcsplit::StepIndex> index_bytes(const std::string& bytes,
                                             std::size_t buffer_size = 8388608,
                                             const ifcsplit::IndexLimits& limits = {});

// The folder of the real models, or none (the test then fails: the folder is always there).
std::optional<fs::path> fixture_folder();
std::vector<fs::path> fixture_models();

#define REQUIRE_FIXTURES()                                                              \
  do {                                                                                  \
    if (!::ifctest::fixture_folder())                                                   \
      FAIL() << "IFC fixture folder not found (expected ../shared/fixtures/ifc beside " \
                "the project, or ORDRA_IFC_FIXTURES)";                                  \
  } while (0)

// The instances of a piece or model file: id -> text from '#' through ';', read with the
// same rules as the index (strings and comments respected).
struct ParsedFile {
  std::string header;
  std::string trailer;                                           // what follows the last instance
  std::vector<std::pair<std::uint32_t, std::string>> instances;  // in file order
};
ParsedFile parse_step(const std::string& bytes);

// Ids referenced outside strings in an instance's text after its own id.
std::vector<std::uint32_t> referenced_ids(std::string_view instance);
// The upper-case type name of an instance's text.
std::string type_of(std::string_view instance);

}  // namespace ifctest
