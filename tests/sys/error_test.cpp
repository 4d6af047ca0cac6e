/*
 * Pins down how sys::Error behaves. Compile-time checks make sure an error cannot turn into a
 * string or be compared with one, and that a FixedError converts to Error but a bare char pointer
 * does not. Run-time checks make sure OS errors keep their number, kind and text, and that errors
 * built from text never count as OS errors. They also check that the fixed failures carry an exact
 * kind and text with number 0, and that a chain of Status steps reports its first failure intact.
 */
#include <cerrno>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "sys/error.h"
#include "sys/fs.h"
#include "sys/loopback.h"

namespace {

// Code must branch on kinds and numbers: a text can neither be taken out implicitly nor
// compared with an error.
template <typename A, typename B>
concept comparable = requires(const A& a, const B& b) {
  // The concept holds whenever a == b compiles; the static_asserts below require it to be false.
  a == b;
};
static_assert(!std::is_convertible_v<sys::Error, std::string>);
static_assert(!comparable<sys::Error, std::string>);
static_assert(!comparable<sys::Error, const char*>);
// A bare text is no failure: a fixed text comes with its kind.
static_assert(!std::is_convertible_v<const char*, sys::Error>);
static_assert(std::is_convertible_v<sys::FixedError, sys::Error>);

TEST(Error, OsErrorsKeepNumberTextAndKind) {
  struct Case {
    int err;
    sys::ErrorKind kind;
  };
  // Each errno maps to its own kind, and EIO, which has no kind of its own, falls under other.
  const Case cases[] = {
      {ENOENT, sys::ErrorKind::not_found},        {EEXIST, sys::ErrorKind::already_exists},
      {ENOTDIR, sys::ErrorKind::not_a_directory}, {EISDIR, sys::ErrorKind::is_a_directory},
      {ELOOP, sys::ErrorKind::too_many_links},    {EOPNOTSUPP, sys::ErrorKind::not_supported},
      {EINVAL, sys::ErrorKind::invalid},          {EACCES, sys::ErrorKind::refused},
      {EAGAIN, sys::ErrorKind::unavailable},      {ETIMEDOUT, sys::ErrorKind::timed_out},
      {EFBIG, sys::ErrorKind::too_large},         {EIO, sys::ErrorKind::other},
  };
  for (const Case& c : cases) {
    const sys::Error e = sys::Error::os(c.err);
    EXPECT_EQ(e.kind(), c.kind) << c.err;
    EXPECT_EQ(e.os_number(), c.err);
    EXPECT_TRUE(e.is_os(c.err));
    EXPECT_EQ(e.text(), sys::os_error_text(c.err));
  }
  // The text is the system's message followed by the number in parentheses.
  EXPECT_EQ(sys::Error::os(ENOENT).text(), "No such file or directory (os error 2)");
}

TEST(Error, FixedTextsAreNoOsErrorEvenWhenTheyReadLikeOne) {
  // A module's text that happens to read as an OS text is still not that OS error.
  const sys::Error lookalike(sys::os_error_text(ENOENT));
  EXPECT_FALSE(lookalike.is_os(ENOENT));
  EXPECT_EQ(lookalike.os_number(), 0);
  EXPECT_EQ(lookalike.kind(), sys::ErrorKind::other);

  const sys::Error typed(sys::ErrorKind::not_found, "not found");
  EXPECT_EQ(typed.kind(), sys::ErrorKind::not_found);
  EXPECT_FALSE(typed.is_os(ENOENT));
  EXPECT_EQ(typed.text(), "not found");
}

TEST(Error, FixedFailuresCarryTheirKindAndExactText) {
  struct Case {
    sys::FixedError fixed;
    sys::ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {sys::kShortRead, sys::ErrorKind::ended_early, "failed to fill whole buffer"},
      {sys::kAnswerTooLarge, sys::ErrorKind::too_large, "answer too large"},
      {sys::kExchangeStopped, sys::ErrorKind::stopped, "stopped"},
  };
  for (const Case& c : cases) {
    // fail() turns a fixed error into a failed Status, whose error keeps the fixed kind and text.
    const sys::Status failed = sys::fail(c.fixed);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().kind(), c.kind) << c.text;
    EXPECT_EQ(failed.error().text(), c.text);
    EXPECT_EQ(failed.error().os_number(), 0) << c.text;
  }
}

TEST(Error, FailedStepsCarryTheirNumberThroughChains) {
  // A real failed open shows the errno arriving from the system, not from a constructed error.
  auto missing = sys::File::open_read("/nonexistent/ordra/x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_os(ENOENT));
  // A chain of steps answers the first failure with its number intact.
  sys::Status chained = sys::Status{}
                            .and_then([] { return sys::Status(sys::os_error(ELOOP)); })
                            .and_then([]() -> sys::Status { return {}; });
  // The chain's failure is the first step's ELOOP, with its kind and number kept.
  ASSERT_FALSE(chained);
  EXPECT_EQ(chained.error().kind(), sys::ErrorKind::too_many_links);
  EXPECT_EQ(chained.error().os_number(), ELOOP);
}

}  // namespace
