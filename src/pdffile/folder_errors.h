// The fixed failure texts of the document folder, its commands and the streamed writes
// as the page receives them. System failures are sys::os_error texts.
#pragma once

#include "docfolder/errors.h"

namespace pdffile {

using docfolder::kBadPath;
using docfolder::kNoDocumentsFolder;
using docfolder::kNotFound;
using docfolder::kShortRead;

inline constexpr const char* kRawBodyExpected = "raw body expected";
inline constexpr const char* kPieceTooBig = "piece too big";
inline constexpr const char* kNoPath = "no path";
inline constexpr const char* kNoOffset = "no offset";
inline constexpr const char* kNotACopy = "not a copy";
inline constexpr const char* kNotAPdf = "not a PDF";
inline constexpr const char* kOffsetMismatch = "offset does not match";

}  // namespace pdffile
