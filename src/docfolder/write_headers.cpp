// The request headers of a piece: their text, the number form, the last-piece mark and URL-form
// decoding.
#include "docfolder/write_protocol.h"

#include "sys/ascii.h"
#include "sys/path.h"

namespace docfolder {

std::optional<std::string> header_text(const fw::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  if (!sys::is_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

std::optional<std::uint64_t> number_header(const fw::CommandCall& call, std::string_view name) {
  auto text = header_text(call.headers, name);
  if (!text) return std::nullopt;
  return sys::read_decimal(*text);
}

bool is_last_piece(const fw::CommandCall& call) {
  auto text = header_text(call.headers, kLastHeader);
  return text && *text == "1";
}

std::string decode_url_form(std::string_view value) {
  value = value.substr(0, value.find('&'));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 &&
               hex(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return sys::lossy_utf8(bytes);
}

}  // namespace docfolder
