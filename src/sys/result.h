// Errors are values: a fallible step answers its value or the exact text that reaches the page.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace sys {

template <typename T>
using Result = tl::expected<T, std::string>;

using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected(std::move(text));
}

}  // namespace sys
