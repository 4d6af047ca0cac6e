// The error texts of the local AI, as the page receives them.
#pragma once

namespace ai::errors {

inline constexpr const char* kRawBodyExpected = "raw body expected";
inline constexpr const char* kBadSize = "bad size";
inline constexpr const char* kNoFolder = "no folder";
inline constexpr const char* kNoLocalAi = "no local AI";
inline constexpr const char* kCouldNotStart = "the local AI could not start";
inline constexpr const char* kNotTheAiFolder = "not the ai folder";
inline constexpr const char* kNoAnswer = "no answer";
inline constexpr const char* kNoStatus = "no status";
inline constexpr const char* kBadChunk = "bad chunk";
// Followed by the status number.
inline constexpr const char* kEnginePrefix = "engine ";

}  // namespace ai::errors
