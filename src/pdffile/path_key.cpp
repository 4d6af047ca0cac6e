// path_key: 64-bit FNV-1a of the UTF-8 text of the path, as 16 lower-case hex digits. It
// depends on how the path is written, so two equal paths written differently differ.
#include <cstdint>
#include <cstdio>

#include "pdffile/lists.h"

namespace pdffile {

std::string path_key(const sys::Path& path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char ch : sys::path_text(path)) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x100000001b3ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

}  // namespace pdffile
