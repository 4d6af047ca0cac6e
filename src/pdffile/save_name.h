// The names of ordra_pdf_save_as: the name proposed in the save dialog and the ".pdf" rule for
// the picked path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/path.h"

namespace pdffile {

// The page's wished name made safe: without \ / : * ? " < > | and control characters, without
// white space at either end, and without repeated lower-case ".pdf" endings. May be empty.
std::string clean_wished_name(std::string_view wish);
// "{clean wish}.pdf"; without a usable wish, the free copy name beside the source, or
// "{stem} - Ordra.pdf" when none is free.
std::string default_save_name(const std::optional<std::string>& wish, const sys::Path& folder,
                              std::string_view stem);
// The path unchanged when its extension is "pdf" in any ASCII letter case; otherwise the same
// path with its last extension replaced by, or its name followed by, ".pdf".
sys::Path with_pdf_extension(const sys::Path& path);

}  // namespace pdffile
