// The data-section state machine. It runs over the input buffer by buffer and keeps its state
// between buffers, so an instance may span any number of reads. Where its entities go is up to
// `Out`: straight into the index, or into one stretch of it that a worker scans on its own.
//
// `Out` has `type_names` (TypeNames), `refs` (PodArray<std::uint32_t>), `entity_count()` and
// `add_entity(offset, length, id, type_index)`.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ifcsplit/base/errors.h"
#include "ifcsplit/scan/step_index.h"
#include "sys/ascii.h"

namespace ifcsplit {

namespace scan {

inline constexpr std::uint64_t kIdMax = 0xFFFFFFFFu;

inline bool is_white(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
inline bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline std::uint64_t add_digit(std::uint64_t value, unsigned char digit) {
  std::uint64_t next = value * 10 + (digit - '0');
  return next > kIdMax ? kIdMax : next;
}

#if defined(__SSE2__)
// Bit i set when p[i] is one of ' ( ) # ; (the only bytes that matter inside a body).
inline std::uint64_t body_specials(const char* p) {
  const __m128i paren = _mm_set1_epi8(0x29);       // '(' | 1 == ')'
  const __m128i hash_quote = _mm_set1_epi8(0x23);  // '\'' & ~4 == '#'
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i one = _mm_set1_epi8(1);
  const __m128i not_four = _mm_set1_epi8(static_cast<char>(~4));
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, one), paren),
                                            _mm_cmpeq_epi8(_mm_and_si128(v, not_four), hash_quote)),
                               _mm_cmpeq_epi8(v, semicolon));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit)))
            << (16 * k);
  }
  return mask;
}
#endif

}  // namespace scan

// Everything the machine carries from one byte to the next. Between instances, outside any
// comment, it carries nothing else: a scan may start there with a fresh state.
struct ScanState {
  enum class Mode { Outside, Id, TypeName, Body };
  Mode mode = Mode::Outside;
  int comment = 0;
  std::uint64_t offset = 0;
  std::uint64_t id = 0;
  bool digit_seen = false;
  TypeKey name{};
  std::size_t name_len = 0;
  std::int64_t depth = 0;
  bool in_string = false;
  bool in_ref = false;
  bool ref_list = false;
  std::uint64_t ref = 0;

  bool between_instances() const { return mode == Mode::Outside && comment == 0; }
};

template <typename Out>
class StepScanner {
 public:
  StepScanner(Out& out, const IndexLimits& limits, const ScanState& state = {})
      : out_(out), limits_(limits), s_(state) {}

  // `data` starts at absolute file offset `base`.
  sys::Status feed(const char* data, std::size_t n, std::uint64_t base);
  const ScanState& state() const { return s_; }

 private:
  using Mode = ScanState::Mode;

  void start_candidate(std::uint64_t pos) {
    s_.mode = Mode::Id;
    s_.offset = pos;
    s_.id = 0;
    s_.digit_seen = false;
    s_.name_len = 0;
    s_.name.fill(0);
    s_.depth = 0;
    s_.in_string = false;
    s_.in_ref = false;
  }
  void push_ref(std::uint64_t value, bool list) {
    if (value >= 1 && value <= MAX_REF_ID) {
      out_.refs.push_back(static_cast<std::uint32_t>(value) | (list ? LIST_REF_FLAG : 0));
    }
  }
  sys::Status end_instance(std::uint64_t pos);
  // Body bytes from p; answers where it stopped: at `end`, or after the instance's ';'.
  sys::Result<const char*> body(const char* p, const char* end, const char* data,
                                std::uint64_t base);
  const char* body_scalar(const char* p, const char* end, bool& ended);

  Out& out_;
  const IndexLimits& limits_;
  ScanState s_;
  static constexpr std::size_t kRecentTypes = 16;
  struct RecentType {
    TypeKey name{};
    std::size_t length = 0;
    std::uint16_t type = 0;
    bool valid = false;
  };
  std::array<RecentType, kRecentTypes> recent_{};
};

template <typename Out>
sys::Status StepScanner<Out>::end_instance(std::uint64_t pos) {
  std::uint64_t length = pos - s_.offset + 1;
  if (length > limits_.max_instance_length) return sys::fail(kInstanceTooLong);
  const std::size_t len = s_.name_len;
  // A few types take turns (loop, bound, face): recent names are checked before hashing.
  const std::size_t slot = (len * 7 + static_cast<unsigned char>(s_.name[len > 4 ? 4 : 0]) +
                            static_cast<unsigned char>(s_.name[len > 0 ? len - 1 : 0])) &
                           (kRecentTypes - 1);
  RecentType& recent = recent_[slot];
  std::uint16_t type_index = recent.type;
  if (!recent.valid || len != recent.length || s_.name != recent.name) {
    auto type = out_.type_names.intern(s_.name, len, limits_.max_type_names);
    if (!type) return sys::fail(kTooManyTypeNames);
    type_index = *type;
    recent = {s_.name, len, *type, true};
  }
  // Entity index + 1 and reference positions are 32-bit numbers.
  if (out_.entity_count() >= 0xFFFFFFFEu) return sys::fail(kTooManyInstances);
  if (out_.refs.size() > 0xFFFFFFFFu) return sys::fail(kTooManyReferences);
  out_.add_entity(s_.offset, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(s_.id),
                  type_index);
  s_.mode = Mode::Outside;
  s_.comment = 0;
  return {};
}

template <typename Out>
const char* StepScanner<Out>::body_scalar(const char* p, const char* end, bool& ended) {
  ended = false;
  for (; p < end; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (s_.in_ref) {
      if (scan::is_digit(ch)) {
        s_.ref = scan::add_digit(s_.ref, ch);
        continue;
      }
      s_.in_ref = false;
      push_ref(s_.ref, s_.ref_list);
    }
    if (s_.in_string) {
      if (ch == '\'') s_.in_string = false;
      continue;
    }
    switch (ch) {
      case '\'':
        s_.in_string = true;
        break;
      case '(':
        ++s_.depth;
        break;
      case ')':
        --s_.depth;
        break;
      case '#':
        s_.in_ref = true;
        s_.ref = 0;
        s_.ref_list = s_.depth >= 2;
        break;
      case ';':
        if (s_.depth <= 0) {
          ended = true;
          return p;
        }
        break;
      default:
        break;
    }
  }
  return p;
}

template <typename Out>
sys::Result<const char*> StepScanner<Out>::body(const char* p, const char* end, const char* data,
                                                std::uint64_t base) {
  auto finish_at = [&](const char* semicolon) -> sys::Result<const char*> {
    auto done = end_instance(base + static_cast<std::uint64_t>(semicolon - data));
    if (!done) return tl::unexpected(done.error());
    return semicolon + 1;
  };
#if defined(__SSE2__)
  // Settle a reference or string left open by the previous buffer, then scan by blocks.
  while (p < end && (s_.in_ref || s_.in_string)) {
    bool ended = false;
    const char* stop = p + 1;
    if (s_.in_string && !s_.in_ref) {
      const void* q = std::memchr(p, '\'', static_cast<std::size_t>(end - p));
      if (q == nullptr) return end;
      s_.in_string = false;
      p = static_cast<const char*>(q) + 1;
      continue;
    }
    p = body_scalar(p, stop, ended);
    if (ended) return finish_at(p);
  }
  std::int64_t depth = s_.depth;
  while (end - p >= 64) {
    const char* block = p;
    std::uint64_t mask = scan::body_specials(block);
    p = block + 64;
    while (mask != 0) {
      const char* q = block + __builtin_ctzll(mask);
      mask &= mask - 1;
      switch (*q) {
        case '(':
          ++depth;
          break;
        case ')':
          --depth;
          break;
        case ';':
          if (depth <= 0) {
            s_.depth = depth;
            return finish_at(q);
          }
          break;
        case '#': {
          // The digits are no special bytes, so the mask needs no change.
          const char* r = q + 1;
          std::uint64_t value = 0;
          // Accumulate without a clamp per digit: once past the largest id the value stops
          // growing, and one clamp at the end gives the saturated id.
          while (r < end && scan::is_digit(static_cast<unsigned char>(*r))) {
            if (value <= scan::kIdMax) value = value * 10 + static_cast<unsigned>(*r - '0');
            ++r;
          }
          if (value > scan::kIdMax) value = scan::kIdMax;
          if (r == end) {
            s_.in_ref = true;
            s_.ref = value;
            s_.ref_list = depth >= 2;
            s_.depth = depth;
            return end;
          }
          push_ref(value, depth >= 2);
          if (r > p) p = r;
          break;
        }
        default: {  // a quote opens a string: jump to the closing quote
          const void* c = std::memchr(q + 1, '\'', static_cast<std::size_t>(end - q - 1));
          if (c == nullptr) {
            s_.in_string = true;
            s_.depth = depth;
            return end;
          }
          const char* close = static_cast<const char*>(c);
          auto at = static_cast<unsigned>(close - block);
          if (at < 63) {
            mask &= ~0ull << (at + 1);
          } else {
            mask = 0;
            p = close + 1;
          }
          break;
        }
      }
    }
  }
  s_.depth = depth;
#endif
  bool ended = false;
  p = body_scalar(p, end, ended);
  if (ended) return finish_at(p);
  return p;
}

template <typename Out>
sys::Status StepScanner<Out>::feed(const char* data, std::size_t n, std::uint64_t base) {
  const char* p = data;
  const char* const end = data + n;
  while (p < end) {
    switch (s_.mode) {
      case Mode::Outside: {
        if (s_.comment == 0) {
          while (p < end && *p != '#' && *p != '/') ++p;
          if (p == end) break;
          if (*p == '/') {
            s_.comment = 1;
          } else {
            start_candidate(base + static_cast<std::uint64_t>(p - data));
          }
          ++p;
        } else if (s_.comment == 1) {
          if (*p == '*') {
            s_.comment = 2;
            ++p;
          } else {
            s_.comment = 0;  // this byte is looked at again as between instances
          }
        } else if (s_.comment == 2) {
          const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
          if (star == nullptr) {
            p = end;
          } else {
            s_.comment = 3;
            p = static_cast<const char*>(star) + 1;
          }
        } else {
          if (*p == '/') {
            s_.comment = 0;
          } else if (*p != '*') {
            s_.comment = 2;
          }
          ++p;
        }
        break;
      }
      case Mode::Id: {
        while (p < end && scan::is_digit(static_cast<unsigned char>(*p))) {
          s_.id = scan::add_digit(s_.id, static_cast<unsigned char>(*p++));
          s_.digit_seen = true;
        }
        if (p == end) break;
        auto ch = static_cast<unsigned char>(*p++);
        if (scan::is_white(ch)) {
        } else if (ch == '=' && s_.digit_seen) {
          s_.mode = Mode::TypeName;
        } else {
          s_.mode = Mode::Outside;
          s_.comment = 0;
        }
        break;
      }
      case Mode::TypeName: {
        while (p < end) {
          auto ch = static_cast<unsigned char>(*p++);
          if (ch == '(') {
            s_.mode = Mode::Body;
            s_.depth = 1;
            break;
          }
          if (scan::is_white(ch)) continue;
          if (s_.name_len < TYPE_NAME_MAX) {
            s_.name[s_.name_len++] = sys::to_upper(static_cast<char>(ch));
          }
        }
        break;
      }
      case Mode::Body: {
        auto next = body(p, end, data, base);
        if (!next) return tl::unexpected(next.error());
        p = *next;
        break;
      }
    }
  }
  return {};
}

}  // namespace ifcsplit
