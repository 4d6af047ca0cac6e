// The AI pack manifest: which files make the pack, where each is fetched and the digest it
// must have. The text is compiled into the program and read anew at every use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.h"

namespace aiget {

struct PackFile {
  std::string as;  // local name; empty when missing (the engine has none)
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;  // only for the manifest total
};

struct Pack {
  std::string pack;
  std::string mirror;
  PackFile engine;
  std::vector<PackFile> files;
};

// Reads a manifest. Unknown keys are skipped; a repeated key, a missing required key, a value
// of the wrong type, a negative or fractional size, nesting deeper than 128 levels or trailing
// text make it unreadable. The error text never reaches the page.
sys::Result<Pack> read_manifest(std::string_view text);

// The engine's size plus every file's size.
std::uint64_t manifest_total(const Pack& pack);

}  // namespace aiget
