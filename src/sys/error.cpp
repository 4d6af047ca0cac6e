/*
 * Turns errno values into Error objects: a readable text with the number appended, a coarse
 * ErrorKind, and the raw number for is_os checks. It also holds the two ways to end the process:
 * abort after a message, or flush and _exit.
 */
#include "sys/error.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace sys {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  // On Linux, ENOENT gives "No such file or directory (os error 2)".
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

namespace {

// Several numbers share one kind; ELOOP and EMLINK both count as too_many_links. Any number not
// listed is `other`.
ErrorKind kind_of(int errnum) {
  switch (errnum) {
    case ENOENT:
      return ErrorKind::not_found;
    case EEXIST:
      return ErrorKind::already_exists;
    case ENOTDIR:
      return ErrorKind::not_a_directory;
    case EISDIR:
      return ErrorKind::is_a_directory;
    case ELOOP:
    case EMLINK:
      return ErrorKind::too_many_links;
    case EOPNOTSUPP:
      return ErrorKind::not_supported;
    case EINVAL:
      return ErrorKind::invalid;
    case EACCES:
    case EPERM:
      return ErrorKind::refused;
    case EAGAIN:
    case EBUSY:
      return ErrorKind::unavailable;
    case ETIMEDOUT:
      return ErrorKind::timed_out;
    case EFBIG:
    case E2BIG:
    case ENAMETOOLONG:
      return ErrorKind::too_large;
    default:
      return ErrorKind::other;
  }
}

}  // namespace

Error Error::os(int errnum) {
  Error error(kind_of(errnum), os_error_text(errnum));
  // os_ keeps the exact number, which the kind alone loses.
  error.os_ = errnum;
  return error;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.text();
}

tl::unexpected<Error> os_error() {
  // errno is read here, so call this right after the failing call, before anything else can change
  // errno.
  return tl::unexpected(Error::os(errno));
}
tl::unexpected<Error> os_error(int errnum) {
  return tl::unexpected(Error::os(errnum));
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
  // abort skips atexit handlers and static destructors.
  std::abort();
}

void exit_now(int code) {
  // fflush(nullptr) flushes every output stream, since _exit drops buffered output.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace sys
