/*
 * Helpers shared by the ifcsplit tests. It has builders for small STEP files, and index_bytes,
 * which runs the real header reader and indexer over given bytes through a temporary file. It also
 * finds fixture models and provides a small independent reader, made of parse_step, referenced_ids
 * and type_of, that the fixture tests compare with the indexer.
 */
#include "support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "ifcsplit/scan/input_reader.h"
#include "ifcsplit/scan/step_header.h"

namespace ifctest {

std::string step_file(const std::vector<std::string>& lines) {
  std::string out = kHeader;
  for (const auto& l : lines) out += l + "\n";
  return out + kTrailer;
}

// Builds a project, a building and storeys storeys, each containing one wall whose string
// attribute holds padding bytes. Storey i uses ids 100+3i, its wall the next id and its
// containment relation the one after, so i=1 gives #103, #104 and #105.
std::string many_storeys(int storeys, std::size_t padding) {
  std::vector<std::string> lines = {"#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);",
                                    "#2=IFCBUILDING('b',$,'B',$,$,$,$,$,.ELEMENT.,$,$,$);"};
  std::string aggregate = "#3=IFCRELAGGREGATES('a',$,$,$,#2,(";
  for (int i = 0; i < storeys; ++i) {
    int s = 100 + 3 * i;
    lines.push_back(
        cat("#", s, "=IFCBUILDINGSTOREY('g',$,'Storey ", i + 1, "',$,$,$,$,$,.ELEMENT.,0.);"));
    lines.push_back(
        cat("#", s + 1, "=IFCWALL('w',$,'W','", std::string(padding, 'x'), "',$,$,$,$,$);"));
    lines.push_back(
        cat("#", s + 2, "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#", s + 1, "),#", s, ");"));
    // The first storey id is written without a leading comma, so the list reads "(#100,#103,...".
    aggregate += cat(i ? ",#" : "#", s);
  }
  lines.push_back(aggregate + "));");
  lines.push_back("#4=IFCRELAGGREGATES('p',$,$,$,#1,(#2));");
  return step_file(lines);
}

// The header must be read before the data section, since it leaves the reader at the first data
// byte. Each failure is returned with its original error.
sys::Result<ifcsplit::StepIndex> index_bytes(const std::string& bytes, std::size_t buffer_size,
                                             const ifcsplit::IndexLimits& limits) {
  TempFolder dir;
  fs::path file = dir / "model.ifc";
  write_file(file, bytes);
  auto reader = ifcsplit::InputReader::open(file, buffer_size);
  if (!reader) return tl::unexpected(reader.error());
  auto header = ifcsplit::read_step_header(*reader);
  if (!header) return tl::unexpected(header.error());
  return ifcsplit::index_data_section(*reader, std::move(*header), limits);
}

// The environment variable overrides the compiled-in folder. Without a readable directory this
// returns nothing, and fixture tests skip. The error_code overload keeps a bad path from throwing.
std::optional<fs::path> fixture_folder() {
  fs::path p = ORDRA_IFC_FIXTURES;
  if (const char* env = std::getenv("ORDRA_IFC_FIXTURES")) p = env;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return std::nullopt;
  return p;
}

// Only .ifc files directly inside the folder are taken, sorted so runs visit them in the same
// order.
std::vector<fs::path> fixture_models() {
  std::vector<fs::path> out;
  auto dir = fixture_folder();
  if (!dir) return out;
  for (const auto& e : fs::directory_iterator(*dir)) {
    if (e.path().extension() == ".ifc") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// The header runs through the line end after the first "DATA;", so the input must contain both.
// After that, comments are skipped only between instances. An id is unsigned digits, followed only
// by plain spaces before '='. An instance ends at the first ';' outside quotes at depth zero or
// below. The trailer is everything after the last complete instance.
ParsedFile parse_step(const std::string& bytes) {
  ParsedFile f;
  std::size_t data = bytes.find("DATA;");
  data = bytes.find('\n', data);
  f.header = bytes.substr(0, data + 1);
  std::size_t i = data + 1, last_end = i;
  while (i < bytes.size()) {
    if (bytes.compare(i, 2, "/*") == 0) {
      std::size_t close = bytes.find("*/", i + 2);
      i = close == std::string::npos ? bytes.size() : close + 2;
      continue;
    }
    if (bytes[i] != '#') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint32_t id = 0;
    while (j < bytes.size() && is_digit(bytes[j]))
      id = id * 10 + static_cast<std::uint32_t>(bytes[j++] - '0');
    while (j < bytes.size() && bytes[j] == ' ') ++j;
    // Without '=' after the digits and spaces, scanning resumes at j, so a '#' there is examined
    // again as a new candidate.
    if (j >= bytes.size() || bytes[j] != '=') {
      i = j;
      continue;
    }
    bool in_string = false;
    int depth = 0;
    std::size_t k = j;
    for (; k < bytes.size(); ++k) {
      char c = bytes[k];
      if (c == '\'') in_string = !in_string;
      if (in_string) continue;
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ';' && depth <= 0) break;
    }
    if (k == bytes.size()) break;  // cut off by the end of the file
    f.instances.emplace_back(id, bytes.substr(i, k - i + 1));
    i = last_end = k + 1;
  }
  f.trailer = bytes.substr(last_end);
  return f;
}

// Scanning starts at index 1 to skip the instance's own leading '#'. Each quote toggles string
// state, so a doubled quote leaves it unchanged. Ids are summed in 64 bits and then cut to 32, and
// a '#' without digits is ignored.
std::vector<std::uint32_t> referenced_ids(std::string_view text) {
  std::vector<std::uint32_t> out;
  bool in_string = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\'') in_string = !in_string;
    if (in_string || text[i] != '#') continue;
    std::size_t j = i + 1;
    std::uint64_t id = 0;
    while (j < text.size() && is_digit(text[j]))
      id = id * 10 + static_cast<std::uint64_t>(text[j++] - '0');
    if (j > i + 1) out.push_back(static_cast<std::uint32_t>(id));
  }
  return out;
}

// Takes the bytes between the first '=' and the next '(', drops ASCII space, tab, CR and LF, and
// raises ASCII lower case. For example, "#12=ifcwall (#1);" gives "IFCWALL".
std::string type_of(std::string_view text) {
  std::size_t eq = text.find('=');
  std::size_t open = text.find('(', eq);
  std::string out;
  for (std::size_t i = eq + 1; i < open; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return out;
}

}  // namespace ifctest
