// The splitter's own failure texts, as the page receives them.
#pragma once

namespace ifcsplit {

inline constexpr const char* kNotIfc = "not an IFC file";
inline constexpr const char* kNoDataSection = "not an IFC file (no DATA section)";
inline constexpr const char* kHeaderTooLong = "not an IFC file (header too long)";
inline constexpr const char* kTooManyTypeNames = "not an IFC file (more than 65536 type names)";
inline constexpr const char* kInstanceTooLong = "not an IFC file (instance longer than 4 GiB)";
inline constexpr const char* kTooManyInstances = "not an IFC file (too many instances)";
inline constexpr const char* kTooManyReferences = "not an IFC file (too many references)";
inline constexpr const char* kShortRead = "failed to fill whole buffer";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kBadPath = "bad path";

}  // namespace ifcsplit
