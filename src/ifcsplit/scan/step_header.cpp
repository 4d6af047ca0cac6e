/*
 * Reads the STEP header from the reader's start, line by line, up to and including the first line
 * that ends the header, and keeps its raw bytes. Each line is copied from the reader's buffer
 * through its '\n', and the buffer is refilled whenever it runs dry. A line cut off by the end of
 * input still counts as a line. The growing header is capped at HEADER_LIMIT. Only after that does
 * the start of the text have to read "ISO-10303-21".
 */
#include "ifcsplit/scan/step_header.h"

#include <cstring>

#include "ifcsplit/base/errors.h"
#include "sys/ascii.h"
#include "sys/path.h"
#include "sys/white_space.h"

namespace ifcsplit {

namespace {

// The line ends the header when, trimmed, it is "DATA;" in any letter case, or when its end
// without trailing white space is exactly "DATA;". For example, "  data;\r\n" matches the first
// rule and "ENDSEC;DATA;" matches the second.
bool ends_header(std::string_view line_bytes) {
  std::string line = sys::lossy_utf8(line_bytes);
  if (sys::equals_ignore_case(sys::trim_white_space(line), "DATA;")) return true;
  return sys::trim_white_space_end(line).ends_with("DATA;");
}

}  // namespace

sys::Result<std::string> read_step_header(InputReader& reader) {
  std::string header;
  while (true) {
    const std::size_t line_start = header.size();
    bool complete_line = false;
    while (!complete_line) {
      std::string_view chunk = reader.available();
      if (chunk.empty()) {
        auto got = reader.fill();
        if (!got) return tl::unexpected(got.error());
        // A fill of zero bytes means the input has ended, and the partial line read so far stands
        // as the last line.
        if (*got == 0) break;
        continue;
      }
      const void* lf = std::memchr(chunk.data(), '\n', chunk.size());
      std::size_t take =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data()) + 1
             : chunk.size();
      // The header and the part of the line read so far may never exceed the limit.
      if (header.size() + take > HEADER_LIMIT) return sys::fail(kHeaderTooLong);
      header.append(chunk.data(), take);
      reader.consume(take);
      complete_line = lf != nullptr;
    }
    // An empty line here means the input ended before any header-ending line.
    if (header.size() == line_start) return sys::fail(kNoDataSection);
    if (ends_header(std::string_view(header).substr(line_start))) break;
  }
  std::string text = sys::lossy_utf8(header);
  // This check runs only after the whole header is read, so input that is not STEP fails first
  // with kHeaderTooLong or kNoDataSection when it has no ending line.
  if (!sys::trim_white_space_start(text).starts_with("ISO-10303-21")) return sys::fail(kNotIfc);
  return header;
}

}  // namespace ifcsplit
