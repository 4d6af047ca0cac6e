// The fixed failure texts of the document folder, its commands and the streamed writes as the
// page receives them. System failures are sys::os_error texts.
#pragma once

namespace docfolder {

inline constexpr const char* kNoDocumentsFolder = "no Documents folder";
inline constexpr const char* kBadPath = "bad path";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kShortRead = "failed to fill whole buffer";

inline constexpr const char* kRawBodyExpected = "raw body expected";
inline constexpr const char* kPieceTooBig = "piece too big";
inline constexpr const char* kNoPath = "no path";
inline constexpr const char* kNoOffset = "no offset";
inline constexpr const char* kOffsetMismatch = "offset does not match";

}  // namespace docfolder
