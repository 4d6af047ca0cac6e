// The answers that name an opened PDF: {n, name} of a new output and {name, size} of a file.
#pragma once

#include <cstdint>
#include <string>

#include "framework/json.h"

namespace pdffile {

inline fw::OrderedJson opened_file_ref(std::uint64_t n, std::string name) {
  fw::OrderedJson ref = fw::OrderedJson::object();
  ref["n"] = n;
  ref["name"] = std::move(name);
  return ref;
}

inline fw::OrderedJson opened_file_info(std::string name, std::uint64_t size) {
  fw::OrderedJson info = fw::OrderedJson::object();
  info["name"] = std::move(name);
  info["size"] = size;
  return info;
}

}  // namespace pdffile
