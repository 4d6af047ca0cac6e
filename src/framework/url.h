// The URL reader for the addresses the program decides on (GLib's URI parser, read the way the
// URL Standard reads): scheme and host lower-cased (WHATWG special schemes), port, the rest kept
// as text. The web engine hands over normalised addresses (international host names already in
// their ASCII form).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct Url {
  std::string text;                   // the address as given
  std::string scheme;                 // lower case, without ':'
  std::string host;                   // lower case for special schemes; empty when there is none
  std::optional<std::uint16_t> port;  // none when absent or equal to the scheme's default
  std::string path_and_rest;          // everything after the authority
};

std::optional<Url> parse_url(std::string_view text);

}  // namespace fw
