// The failures of the local AI: each with its kind, and the text the page receives.
#pragma once

#include <string>

#include "sys/result.h"

namespace ai::errors {

using sys::ErrorKind;
using sys::FixedError;

inline constexpr FixedError kBadSize{ErrorKind::invalid, "bad size"};
inline constexpr FixedError kNoFolder{ErrorKind::not_found, "no folder"};
inline constexpr FixedError kNoLocalAi{ErrorKind::not_found, "no local AI"};
inline constexpr FixedError kCouldNotStart{ErrorKind::unavailable, "the local AI could not start"};
inline constexpr FixedError kNotTheAiFolder{ErrorKind::invalid, "not the ai folder"};
inline constexpr FixedError kNoAnswer{ErrorKind::invalid, "no answer"};
inline constexpr FixedError kNoStatus{ErrorKind::invalid, "no status"};
inline constexpr FixedError kBadChunk{ErrorKind::invalid, "bad chunk"};

// The engine answered with another status than 200: "engine " and the status number.
inline sys::Error engine_status(int status) {
  return {ErrorKind::refused, "engine " + std::to_string(status)};
}

}  // namespace ai::errors
