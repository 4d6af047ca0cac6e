/*
 * Finds the first free copy name in a folder: "a - Ordra.pdf", then "a - Ordra 2.pdf", up to
 * kMaxCopyNumber. Names that exist or are reserved outputs are skipped.
 */
#include "pdffile/free_copy_path.h"

#include "pdffile/opened.h"
#include "sys/fs.h"

namespace pdffile {

std::string copy_name(std::string_view stem, unsigned i) {
  std::string name(stem);
  name += " - Ordra";
  if (i > 1) {
    name += ' ';
    name += std::to_string(i);
  }
  name += ".pdf";
  return name;
}

std::optional<sys::Path> free_copy_path(const sys::Path& folder, std::string_view stem) {
  for (unsigned i = 1; i <= kMaxCopyNumber; ++i) {
    sys::Path candidate = folder / copy_name(stem, i);
    if (!sys::metadata(candidate) && !is_reserved_output(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace pdffile
