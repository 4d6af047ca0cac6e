// The data-section state machine. It runs over the input buffer by buffer and keeps its
// state between buffers, so an instance may span any number of reads.
#include "ifcsplit/step_index.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ifcsplit/errors.h"

namespace ifcsplit {

namespace {

// Ids and reference numbers saturate at this value; both the scalar path and the block scanner
// clamp to it.
constexpr std::uint64_t kIdMax = 0xFFFFFFFFu;

// Skipped between id digits and '=', and anywhere inside a type name.
bool is_white(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// `value` is at most kIdMax, so value * 10 + 9 still fits in 64 bits before the clamp; 4294967295
// followed by digit 1 gives 42949672951, answered as kIdMax.
std::uint64_t add_digit(std::uint64_t value, unsigned char digit) {
  std::uint64_t next = value * 10 + (digit - '0');
  return next > kIdMax ? kIdMax : next;
}

#if defined(__SSE2__)
// Bit i set when p[i] is one of ' ( ) # ; (the only bytes that matter inside a body).
std::uint64_t body_specials(const char* p) {
  const __m128i paren = _mm_set1_epi8(0x29);       // '(' | 1 == ')'
  const __m128i hash_quote = _mm_set1_epi8(0x23);  // '\'' & ~4 == '#'
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i one = _mm_set1_epi8(1);
  const __m128i not_four = _mm_set1_epi8(static_cast<char>(~4));
  std::uint64_t mask = 0;
  // Reads 64 bytes from p, so the caller must have at least 64 bytes left.
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // OR-ing 1 maps both '(' and ')' to ')', clearing bit 2 maps both the quote and '#' to '#',
    // and no other byte passes either test; each 16-byte load's movemask fills its own 16 bits of
    // the result.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, one), paren),
                                            _mm_cmpeq_epi8(_mm_and_si128(v, not_four), hash_quote)),
                               _mm_cmpeq_epi8(v, semicolon));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit)))
            << (16 * k);
  }
  return mask;
}
#endif

// Builds the StepIndex tables for each finished instance: its '#' offset, its length through ';',
// its interned type and the references found in its body.
class Indexer {
 public:
  Indexer(StepIndex& index, const IndexLimits& limits) : ix_(index), limits_(limits) {
    // The leading 0 makes instance i's references refs[first_refs[i], first_refs[i + 1]);
    // end_instance pushes each closing bound.
    ix_.first_refs.push_back(0);
  }

  // `data` starts at absolute file offset `base`.
  sys::Status feed(const char* data, std::size_t n, std::uint64_t base);
  void finish();

 private:
  // Outside looks for '#' or a comment, Id reads digits up to '=', TypeName reads up to '(', and
  // Body reads up to a ';' at depth 0 or less.
  enum class State { Outside, Id, TypeName, Body };

  // `pos` is the '#' byte's file offset. name_ is zero-filled so that the whole-array compare in
  // end_instance sees equal tails.
  void start_candidate(std::uint64_t pos) {
    state_ = State::Id;
    offset_ = pos;
    id_ = 0;
    digit_seen_ = false;
    name_len_ = 0;
    name_.fill(0);
    depth_ = 0;
    in_string_ = false;
    in_ref_ = false;
  }
  // Numbers outside 1..MAX_REF_ID, such as #0, are not recorded. A reference inside a nested list
  // keeps LIST_REF_FLAG or-ed into its stored value.
  void push_ref(std::uint64_t value, bool list) {
    if (value >= 1 && value <= MAX_REF_ID) {
      ix_.refs.push_back(static_cast<std::uint32_t>(value) | (list ? LIST_REF_FLAG : 0));
    }
  }
  sys::Status end_instance(std::uint64_t pos);
  // Body bytes from p; answers where it stopped: at `end`, or after the instance's ';'.
  sys::Result<const char*> body(const char* p, const char* end, const char* data,
                                std::uint64_t base);
  const char* body_scalar(const char* p, const char* end, bool& ended);

  StepIndex& ix_;
  const IndexLimits& limits_;

  State state_ = State::Outside;
  // 0 is outside a comment, 1 follows a '/', 2 is inside a comment, and 3 follows a '*' inside
  // one.
  int comment_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t id_ = 0;
  bool digit_seen_ = false;
  TypeKey name_{};
  std::size_t name_len_ = 0;
  // 1 inside the instance's own parentheses; it is signed so that a stray ')' can take it below
  // zero.
  std::int64_t depth_ = 0;
  bool in_string_ = false;
  bool in_ref_ = false;
  // These hold a reference whose digits may continue in the next buffer.
  bool ref_list_ = false;
  std::uint64_t ref_ = 0;
  // Must stay a power of two, because the slot is chosen with & (kRecentTypes - 1).
  static constexpr std::size_t kRecentTypes = 16;
  struct RecentType {
    TypeKey name{};
    std::size_t length = 0;
    std::uint16_t type = 0;
    bool valid = false;
  };
  std::array<RecentType, kRecentTypes> recent_{};
};

sys::Status Indexer::end_instance(std::uint64_t pos) {
  // The length includes the ';'. For "#1=A();" at offset 100 the ';' is at 106, giving a length of
  // 7.
  std::uint64_t length = pos - offset_ + 1;
  if (length > limits_.max_instance_length) return sys::fail(kInstanceTooLong);
  // A few types take turns (loop, bound, face): recent names are checked before hashing.
  const std::size_t slot =
      (name_len_ * 7 + static_cast<unsigned char>(name_[name_len_ > 4 ? 4 : 0]) +
       static_cast<unsigned char>(name_[name_len_ > 0 ? name_len_ - 1 : 0])) &
      (kRecentTypes - 1);
  // For IFCFACE, length 7: 7*7 + 'A' (65) + 'E' (69) = 183, and 183 & 15 gives slot 7.
  RecentType& recent = recent_[slot];
  std::uint16_t type_index = recent.type;
  // On a miss or a different name in the slot, the name is interned and replaces the slot's entry.
  // The cache only spares the lookup and never changes the type answered.
  if (!recent.valid || name_len_ != recent.length || name_ != recent.name) {
    auto type = ix_.type_names.intern(name_, name_len_, limits_.max_type_names);
    if (!type) return sys::fail(kTooManyTypeNames);
    type_index = *type;
    recent = {name_, name_len_, *type, true};
  }
  // Entity index + 1 and reference positions are 32-bit numbers.
  if (ix_.offsets.size() >= 0xFFFFFFFEu) return sys::fail(kTooManyInstances);
  if (ix_.refs.size() > 0xFFFFFFFFu) return sys::fail(kTooManyReferences);
  // The entity index is the position in offsets that this instance is about to take.
  ix_.ids.add(static_cast<std::uint32_t>(id_), static_cast<std::uint32_t>(ix_.offsets.size()));
  ix_.offsets.push_back(offset_);
  ix_.lengths.push_back(static_cast<std::uint32_t>(length));
  ix_.types.push_back(type_index);
  // Closes this instance's reference range.
  ix_.first_refs.push_back(static_cast<std::uint32_t>(ix_.refs.size()));
  state_ = State::Outside;
  comment_ = 0;
  return {};
}

// Walks byte by byte. When `ended` is set, it answers the ';' itself; otherwise it answers `end`.
const char* Indexer::body_scalar(const char* p, const char* end, bool& ended) {
  ended = false;
  for (; p < end; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    // A reference left open finishes on its first non-digit. That byte then still goes through the
    // switch, so the ')' of "#12)" lowers the depth.
    if (in_ref_) {
      if (is_digit(ch)) {
        ref_ = add_digit(ref_, ch);
        continue;
      }
      in_ref_ = false;
      push_ref(ref_, ref_list_);
    }
    // A doubled quote closes one string and opens the next, so escaped quotes need no special
    // case.
    if (in_string_) {
      if (ch == '\'') in_string_ = false;
      continue;
    }
    switch (ch) {
      case '\'':
        in_string_ = true;
        break;
      case '(':
        ++depth_;
        break;
      case ')':
        --depth_;
        break;
      case '#':
        in_ref_ = true;
        ref_ = 0;
        // Depth 1 is the instance's own list. In IFCX(#1,(#2,#3)), #1 is a plain reference and #2
        // and #3 are list references.
        ref_list_ = depth_ >= 2;
        break;
      case ';':
        // A ';' inside parentheses belongs to the body; only one at depth 0 or less ends the
        // instance.
        if (depth_ <= 0) {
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

sys::Result<const char*> Indexer::body(const char* p, const char* end, const char* data,
                                       std::uint64_t base) {
  // Turns the ';' pointer into its file offset, closes the instance and answers the byte after it,
  // where feed resumes in Outside.
  auto finish_at = [&](const char* semicolon) -> sys::Result<const char*> {
    auto done = end_instance(base + static_cast<std::uint64_t>(semicolon - data));
    if (!done) return tl::unexpected(done.error());
    return semicolon + 1;
  };
#if defined(__SSE2__)
  // Settle a reference or string left open by the previous buffer, then scan by blocks.
  while (p < end && (in_ref_ || in_string_)) {
    bool ended = false;
    const char* stop = p + 1;
    if (in_string_ && !in_ref_) {
      const void* q = std::memchr(p, '\'', static_cast<std::size_t>(end - p));
      if (q == nullptr) return end;
      in_string_ = false;
      p = static_cast<const char*>(q) + 1;
      continue;
    }
    p = body_scalar(p, stop, ended);
    if (ended) return finish_at(p);
  }
  // Blocks run only while 64 bytes remain; the shorter tail goes to body_scalar below.
  while (end - p >= 64) {
    const char* block = p;
    std::uint64_t mask = body_specials(block);
    p = block + 64;
    while (mask != 0) {
      // Specials are visited in byte order, the lowest set bit first, and each one is cleared
      // after use.
      const char* q = block + __builtin_ctzll(mask);
      mask &= mask - 1;
      switch (*q) {
        case '(':
          ++depth_;
          break;
        case ')':
          --depth_;
          break;
        case ';':
          if (depth_ <= 0) return finish_at(q);
          break;
        case '#': {
          // The digits are no special bytes, so the mask needs no change.
          const char* r = q + 1;
          std::uint64_t value = 0;
          // Accumulate without a clamp per digit: once past the largest id the value stops
          // growing, and one clamp at the end gives the saturated id.
          while (r < end && is_digit(static_cast<unsigned char>(*r))) {
            if (value <= kIdMax) value = value * 10 + static_cast<unsigned>(*r - '0');
            ++r;
          }
          if (value > kIdMax) value = kIdMax;
          // The digits may go on in the next buffer, so the partial value is kept open and
          // body_scalar extends it with add_digit.
          if (r == end) {
            in_ref_ = true;
            ref_ = value;
            ref_list_ = depth_ >= 2;
            return end;
          }
          push_ref(value, depth_ >= 2);
          // When the digits run past this block, the next block starts after them; within this
          // block no mask bit lies beyond the digits.
          if (r > p) p = r;
          break;
        }
        // Only a quote reaches this case, since '#', '(', ')' and ';' are handled above.
        default: {  // a quote opens a string: jump to the closing quote
          const void* c = std::memchr(q + 1, '\'', static_cast<std::size_t>(end - q - 1));
          if (c == nullptr) {
            in_string_ = true;
            return end;
          }
          const char* close = static_cast<const char*>(c);
          auto at = static_cast<unsigned>(close - block);
          // With the close at bit 10, the mask keeps bits 11 and up, dropping the specials inside
          // the string. At 63 or beyond, the shift would be 64 or more, so the block is abandoned
          // and scanning restarts after the quote.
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
#endif
  // Used for the tail under 64 bytes, and for the whole body without SSE2.
  bool ended = false;
  p = body_scalar(p, end, ended);
  if (ended) return finish_at(p);
  return p;
}

// `base` is the file offset of data[0]; every offset stored in the index is absolute.
sys::Status Indexer::feed(const char* data, std::size_t n, std::uint64_t base) {
  const char* p = data;
  const char* const end = data + n;
  while (p < end) {
    switch (state_) {
      case State::Outside: {
        if (comment_ == 0) {
          while (p < end && *p != '#' && *p != '/') ++p;
          // The buffer ended between instances; the next feed continues in the same state.
          if (p == end) break;
          if (*p == '/') {
            comment_ = 1;
          } else {
            start_candidate(base + static_cast<std::uint64_t>(p - data));
          }
          ++p;
        } else if (comment_ == 1) {
          if (*p == '*') {
            comment_ = 2;
            ++p;
          } else {
            // The byte is not consumed, so in "/#1=" the '#' still starts a candidate.
            comment_ = 0;  // this byte is looked at again as between instances
          }
        } else if (comment_ == 2) {
          // Jumps straight to the next '*'. Without one, the whole rest of the buffer is inside
          // the comment.
          const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
          if (star == nullptr) {
            p = end;
          } else {
            comment_ = 3;
            p = static_cast<const char*>(star) + 1;
          }
        } else {
          if (*p == '/') {
            comment_ = 0;
          } else if (*p != '*') {
            comment_ = 2;
          }
          ++p;
        }
        break;
      }
      case State::Id: {
        while (p < end && is_digit(static_cast<unsigned char>(*p))) {
          id_ = add_digit(id_, static_cast<unsigned char>(*p++));
          digit_seen_ = true;
        }
        if (p == end) break;
        auto ch = static_cast<unsigned char>(*p++);
        if (is_digit(ch)) {
          id_ = add_digit(id_, ch);
          digit_seen_ = true;
        } else if (is_white(ch)) {
        } else if (ch == '=' && digit_seen_) {
          // '=' counts only after at least one digit. Any other byte, such as a letter, drops the
          // candidate and returns to Outside.
          state_ = State::TypeName;
        } else {
          state_ = State::Outside;
          comment_ = 0;
        }
        break;
      }
      case State::TypeName: {
        while (p < end) {
          auto ch = static_cast<unsigned char>(*p++);
          if (ch == '(') {
            state_ = State::Body;
            // The opening '(' is already consumed, so the body starts at depth 1.
            depth_ = 1;
            break;
          }
          if (is_white(ch)) continue;
          // ASCII letters are upper-cased and whitespace is dropped. Bytes past TYPE_NAME_MAX are
          // ignored, so two long names that share their first TYPE_NAME_MAX bytes get the same
          // type.
          if (name_len_ < TYPE_NAME_MAX) {
            name_[name_len_++] = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
          }
        }
        break;
      }
      case State::Body: {
        auto next = body(p, end, data, base);
        if (!next) return tl::unexpected(next.error());
        p = *next;
        break;
      }
    }
  }
  return {};
}

void Indexer::finish() {
  // An instance cut off by the end of the file is dropped with its references.
  ix_.refs.truncate(ix_.first_refs.back());
  ix_.ids.finish(ix_.offsets.size());
  ix_.offsets.shrink_to_fit();
  ix_.lengths.shrink_to_fit();
  ix_.types.shrink_to_fit();
  ix_.first_refs.shrink_to_fit();
  ix_.refs.shrink_to_fit();
}

}  // namespace

std::size_t StepIndex::memory_bytes() const {
  return header.capacity() + type_names.memory_bytes() + ids.memory_bytes() +
         offsets.memory_bytes() + lengths.memory_bytes() + types.memory_bytes() +
         first_refs.memory_bytes() + refs.memory_bytes();
}

// Feeds whatever the reader holds, consumes it, then refills. A fill of 0 bytes means the input is
// exhausted, and every earlier view has already been fed.
sys::Result<StepIndex> index_data_section(InputReader& reader, std::string header,
                                          const IndexLimits& limits) {
  StepIndex index;
  index.header = std::move(header);
  Indexer indexer(index, limits);
  while (true) {
    std::string_view view = reader.available();
    if (!view.empty()) {
      // position() is taken as the offset of the view's first byte, which feed needs as `base`.
      auto fed = indexer.feed(view.data(), view.size(), reader.position());
      if (!fed) return tl::unexpected(fed.error());
      reader.consume(view.size());
    }
    auto got = reader.fill();
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
  }
  indexer.finish();
  return index;
}

// The header is read first from the same reader, and the data section is indexed from wherever
// that read left it.
sys::Result<StepIndex> index_step_file(const sys::Path& path, const IndexLimits& limits) {
  auto reader = InputReader::open(path);
  if (!reader) return tl::unexpected(reader.error());
  auto header = read_step_header(*reader);
  if (!header) return tl::unexpected(header.error());
  return index_data_section(*reader, std::move(*header), limits);
}

}  // namespace ifcsplit
