// Errors are values: a fallible step answers its value or an Error. An Error carries a kind
// for code to branch on, the OS error number where there is one, and the exact text that
// reaches the page. Code never compares texts; there is no conversion from Error to a string.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace sys {

enum class ErrorKind {
  not_found,
  already_exists,
  not_a_directory,
  is_a_directory,
  too_many_links,
  not_supported,
  invalid,
  refused,
  unavailable,
  timed_out,
  too_large,
  // The data ended before the length it was asked for.
  ended_early,
  // A receiver or the caller ended the exchange on purpose.
  stopped,
  other,
};

// A module's fixed failure: the kind its code branches on and the text the page receives.
struct FixedError {
  ErrorKind kind;
  const char* text;
};

class Error {
 public:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Error(FixedError fixed)
      : kind_(fixed.kind), text_(fixed.text) {}  // NOLINT(google-explicit-constructor)
  // A text from another library or a composed one, without a kind of its own.
  Error(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)

  // "{message} (os error N)", with the kind derived from the number.
  static Error os(int errnum);

  ErrorKind kind() const { return kind_; }
  // The OS error number, 0 when the failure did not come from the OS.
  int os_number() const { return os_; }
  bool is_os(int errnum) const { return os_ != 0 && os_ == errnum; }
  const std::string& text() const { return text_; }

 private:
  ErrorKind kind_ = ErrorKind::other;
  int os_ = 0;
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
  using Base = tl::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)
};

using Status = Result<void>;

}  // namespace sys

// and_then() and or_else() accept a step that answers a sys::Result as they accept an
// expected, and then answer a sys::Result themselves.
namespace tl::detail {
template <typename T>
struct is_expected_impl<sys::Result<T>> : std::true_type {};
}  // namespace tl::detail

namespace sys {

// An object rather than a function, so that argument-dependent lookup never draws it into
// a module's own fail().
inline constexpr auto fail = [](Error error) { return tl::unexpected<Error>(std::move(error)); };

}  // namespace sys
