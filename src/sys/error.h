// The one errno-to-text function: "{message} (os error {number})".
#pragma once

#include <string>

#include "sys/result.h"

namespace sys {

std::string os_error_text(int errnum);

// A read that got fewer bytes than the length known beforehand.
inline constexpr FixedError kShortRead{ErrorKind::ended_early, "failed to fill whole buffer"};

// The current errno as a failed result.
tl::unexpected<Error> os_error();
tl::unexpected<Error> os_error(int errnum);

}  // namespace sys

namespace sys {
// An unexpected failure: the message goes to standard error and the process ends at once,
// without exit handling.
[[noreturn]] void fail_fast(const std::string& message);
// The normal end after the exit path: standard streams are flushed and the process ends with
// `code` without destroying static objects, which detached pool jobs may still use.
[[noreturn]] void exit_now(int code);
}  // namespace sys
