// The failure texts of the updater that reach the status record.
#pragma once

namespace update::errors {

inline constexpr const char* kNoEndpoint = "no update endpoint configured";
inline constexpr const char* kBadPublicKey = "update public key is malformed";
inline constexpr const char* kBadAnswer = "update endpoint answer is malformed";
inline constexpr const char* kNoPlatform = "update endpoint offers no package for this platform";
inline constexpr const char* kBadVersion = "update version is not a semantic version";
inline constexpr const char* kStatusPrefix = "Download request failed with status: ";
inline constexpr const char* kTooLarge = "update package is too large";
inline constexpr const char* kBadSignature = "update signature is malformed";
inline constexpr const char* kAlgorithm = "update signature algorithm is not supported";
inline constexpr const char* kOtherKey = "update is signed with another key";
inline constexpr const char* kMismatch = "update signature does not match the package";
inline constexpr const char* kTrustedComment = "update signature's trusted comment was altered";

}  // namespace update::errors
