/*
 * Trims and splits UTF-8 text at code points with ICU's White_Space property, decoding with ICU's
 * U8_NEXT and U8_PREV macros over the string's bytes. Every result is a view into the input.
 */
#include "sys/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace sys {

namespace {

const std::uint8_t* bytes_of(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::int32_t length_of(std::string_view s) {
  return static_cast<std::int32_t>(s.size());
}

// A malformed sequence decodes to a negative value, which is not white space.
bool is_white_space(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

// Decodes forward and stops at the first code point that is not white space or is malformed,
// answering the view from there; an all-white text answers an empty view at its end.
std::string_view trim_white_space_start(std::string_view s) {
  const auto* bytes = bytes_of(s);
  const std::int32_t length = length_of(s);
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  return s.substr(static_cast<std::size_t>(begin));
}

std::string_view trim_white_space_end(std::string_view s) {
  const auto* bytes = bytes_of(s);
  std::int32_t end = length_of(s);
  while (end > 0) {
    std::int32_t prev = end;
    UChar32 c;
    // U8_PREV steps back over one whole code point, so a multi-byte space such as U+3000 is
    // removed in one step.
    U8_PREV(bytes, 0, prev, c);
    if (!is_white_space(c)) break;
    end = prev;
  }
  return s.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_white_space(std::string_view s) {
  return trim_white_space_end(trim_white_space_start(s));
}

// Example: in "  ab\tc ", index 0 is "ab" and index 1 is "c", while index 2 or any larger index
// answers none. An empty or all-white text answers none for every index.
std::optional<std::string_view> white_space_piece(std::string_view s, std::size_t index) {
  const auto* bytes = bytes_of(s);
  const std::int32_t length = length_of(s);
  std::int32_t at = 0;
  std::size_t seen = 0;
  while (at < length) {
    // Skip a run of white space, then take the piece up to the next one.
    std::int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    // start was taken before the decode, so a piece begins at the first byte of its first code
    // point.
    if (is_white_space(c)) continue;
    std::int32_t end = at;
    while (end < length) {
      std::int32_t next = end;
      U8_NEXT(bytes, next, length, c);
      if (is_white_space(c)) break;
      end = next;
    }
    if (seen == index) {
      return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    }
    ++seen;
    at = end;
  }
  return std::nullopt;
}

}  // namespace sys
