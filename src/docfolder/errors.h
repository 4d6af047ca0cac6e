// The fixed failures of the document folder, its commands and the streamed writes: each with
// its kind, and the text the page receives. System failures are sys::os_error texts.
#pragma once

#include "sys/result.h"

namespace docfolder {

inline constexpr sys::FixedError kNoDocumentsFolder{sys::ErrorKind::not_found,
                                                    "no Documents folder"};
inline constexpr sys::FixedError kBadPath{sys::ErrorKind::refused, "bad path"};
inline constexpr sys::FixedError kNotFound{sys::ErrorKind::not_found, "not found"};

inline constexpr sys::FixedError kPieceTooBig{sys::ErrorKind::too_large, "piece too big"};
inline constexpr sys::FixedError kNoPath{sys::ErrorKind::invalid, "no path"};
inline constexpr sys::FixedError kNoOffset{sys::ErrorKind::invalid, "no offset"};
inline constexpr sys::FixedError kOffsetMismatch{sys::ErrorKind::invalid, "offset does not match"};

// The forms the folder's code branches on.
inline sys::Error not_found() {
  return kNotFound;
}
inline sys::Error bad_path() {
  return kBadPath;
}
// A path that does not lead to anything, as opposed to a system failure on the way.
inline bool is_not_found(const sys::Error& error) {
  return error.kind() == sys::ErrorKind::not_found && error.os_number() == 0;
}

}  // namespace docfolder
