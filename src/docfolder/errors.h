// The fixed failure texts of the document folder as the page receives them. System failures
// are sys::os_error texts.
#pragma once

namespace docfolder {

inline constexpr const char* kNoDocumentsFolder = "no Documents folder";
inline constexpr const char* kBadPath = "bad path";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kShortRead = "failed to fill whole buffer";

}  // namespace docfolder
