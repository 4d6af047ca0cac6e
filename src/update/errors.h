// The updater's failures that reach the status record: each with its kind, and its text.
#pragma once

#include "sys/result.h"

namespace update::errors {

using sys::ErrorKind;
using sys::FixedError;

// Each constant pairs the kind that callers branch on with the text the page shows. Kinds are
// shared: kBadPublicKey, kBadAnswer, kBadVersion and kBadSignature all answer invalid.
inline constexpr FixedError kNoEndpoint{ErrorKind::unavailable, "no update endpoint configured"};
inline constexpr FixedError kBadPublicKey{ErrorKind::invalid, "update public key is malformed"};
inline constexpr FixedError kBadAnswer{ErrorKind::invalid, "update endpoint answer is malformed"};
// Answered both when the platforms object is missing and when it has no entry for this build's
// key.
inline constexpr FixedError kNoPlatform{ErrorKind::not_found,
                                        "update endpoint offers no package for this platform"};
inline constexpr FixedError kBadVersion{ErrorKind::invalid,
                                        "update version is not a semantic version"};
// Followed by the status and its phrase.
inline constexpr const char* kStatusPrefix = "Download request failed with status: ";
inline constexpr FixedError kTooLarge{ErrorKind::too_large, "update package is too large"};
inline constexpr FixedError kBadSignature{ErrorKind::invalid, "update signature is malformed"};
inline constexpr FixedError kAlgorithm{ErrorKind::not_supported,
                                       "update signature algorithm is not supported"};
// The key id in the signature differs from the configured key's; this is checked before any
// signature is verified.
inline constexpr FixedError kOtherKey{ErrorKind::refused, "update is signed with another key"};
inline constexpr FixedError kMismatch{ErrorKind::refused,
                                      "update signature does not match the package"};
// The data matched, but the global signature over the signature bytes and the trusted comment did
// not.
inline constexpr FixedError kTrustedComment{ErrorKind::refused,
                                            "update signature's trusted comment was altered"};

}  // namespace update::errors
