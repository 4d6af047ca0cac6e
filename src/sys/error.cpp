#include "sys/error.h"

#include <cerrno>
#include <cstring>

namespace sys {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

tl::unexpected<std::string> os_error() {
  return tl::unexpected(os_error_text(errno));
}
tl::unexpected<std::string> os_error(int errnum) {
  return tl::unexpected(os_error_text(errnum));
}

}  // namespace sys

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sys {

void fail_fast(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

void exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace sys
