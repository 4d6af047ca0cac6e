// The request headers of a piece: their text, the number form, the last-piece mark and URL-form
// decoding.
#include "docfolder/write_protocol.h"

#include "sys/path.h"

namespace docfolder {

std::optional<std::string> header_text(const fw::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  for (char ch : *value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return std::string(*value);
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> number_header(const fw::CommandCall& call, std::string_view name) {
  auto text = header_text(call.headers, name);
  if (!text) return std::nullopt;
  return read_number(*text);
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
