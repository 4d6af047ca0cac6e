// The splitter's own failures: each with its kind, and the text the page receives.
#pragma once

#include "sys/result.h"

namespace ifcsplit {

// There are two kinds: invalid for input that is not the format at all, and too_large for input
// past one of the limits. Every text still begins "not an IFC file", and the parenthesis names the
// reason.
inline constexpr sys::FixedError kNotIfc{sys::ErrorKind::invalid, "not an IFC file"};
inline constexpr sys::FixedError kNoDataSection{sys::ErrorKind::invalid,
                                                "not an IFC file (no DATA section)"};
inline constexpr sys::FixedError kHeaderTooLong{sys::ErrorKind::too_large,
                                                "not an IFC file (header too long)"};
// Being inline constexpr, each error is a single object shared by every file that includes this
// header.
inline constexpr sys::FixedError kTooManyTypeNames{sys::ErrorKind::too_large,
                                                   "not an IFC file (more than 65536 type names)"};
inline constexpr sys::FixedError kInstanceTooLong{sys::ErrorKind::too_large,
                                                  "not an IFC file (instance longer than 4 GiB)"};
inline constexpr sys::FixedError kTooManyInstances{sys::ErrorKind::too_large,
                                                   "not an IFC file (too many instances)"};
inline constexpr sys::FixedError kTooManyReferences{sys::ErrorKind::too_large,
                                                    "not an IFC file (too many references)"};

}  // namespace ifcsplit
