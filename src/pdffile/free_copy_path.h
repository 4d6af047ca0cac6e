// Free copy names beside a PDF: "{stem} - Ordra.pdf", then "{stem} - Ordra 2.pdf" up to
// "{stem} - Ordra 999.pdf".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/path.h"

namespace pdffile {

inline constexpr unsigned kMaxCopyNumber = 999;

// The file name of candidate `i` (1 to 999).
std::string copy_name(std::string_view stem, unsigned i);
// The first candidate in `folder` that names nothing on disk (links followed; any failure to
// read its metadata counts as free) and is not a reserved output; none when all 999 are taken.
// Nothing is created or reserved.
std::optional<sys::Path> free_copy_path(const sys::Path& folder, std::string_view stem);

}  // namespace pdffile
