// The fixed failure texts of the document folder, its commands and the streamed writes as the
// page receives them. System failures are sys::os_error texts.
#pragma once

#include "sys/result.h"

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

// The typed forms the folder's code branches on.
inline sys::Error not_found() {
  return {sys::ErrorKind::not_found, kNotFound};
}
inline sys::Error bad_path() {
  return {sys::ErrorKind::refused, kBadPath};
}
// A path that does not lead to anything, as opposed to a system failure on the way.
inline bool is_not_found(const sys::Error& error) {
  return error.kind() == sys::ErrorKind::not_found && error.os_number() == 0;
}

}  // namespace docfolder
