#include "pdffile/save_name.h"

#include <vector>

#include <unicode/uchar.h>

#include "pdffile/free_copy_path.h"
#include "pdffile/opened.h"

namespace pdffile {

namespace {

struct CodePoint {
  char32_t value;
  std::size_t at, len;  // its bytes in the text
};

// Decodes valid UTF-8 (the caller repairs the text first).
std::vector<CodePoint> decode(std::string_view s) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t v = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
      v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({v, i, len});
    i += len;
  }
  return out;
}

// The Unicode White_Space property, from ICU.
bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_dropped(char32_t c) {
  static constexpr std::u32string_view kForbidden = U"\\/:*?\"<>|";
  return kForbidden.find(c) != std::u32string_view::npos || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string trim_white_space(std::string_view s) {
  auto cps = decode(s);
  std::size_t first = 0, last = cps.size();
  while (first < last && is_white_space(cps[first].value)) ++first;
  while (last > first && is_white_space(cps[last - 1].value)) --last;
  if (first == last) return {};
  std::size_t begin = cps[first].at, end = cps[last - 1].at + cps[last - 1].len;
  return std::string(s.substr(begin, end - begin));
}

bool is_pdf_extension(const std::optional<std::string>& ext) {
  if (!ext || ext->size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower((*ext)[0]) == 'p' && lower((*ext)[1]) == 'd' && lower((*ext)[2]) == 'f';
}

}  // namespace

std::string clean_wished_name(std::string_view wish) {
  std::string text = sys::lossy_utf8(wish);
  std::string kept;
  kept.reserve(text.size());
  for (const auto& cp : decode(text)) {
    if (!is_dropped(cp.value)) kept.append(text, cp.at, cp.len);
  }
  kept = trim_white_space(kept);
  // Every repetition, but only the exact lower-case ending, and only once between the trims.
  while (kept.ends_with(".pdf")) kept.resize(kept.size() - 4);
  return trim_white_space(kept);
}

std::string default_save_name(const std::optional<std::string>& wish, const sys::Path& folder,
                              std::string_view stem) {
  if (wish) {
    std::string clean = clean_wished_name(*wish);
    if (!clean.empty()) return clean + ".pdf";
  }
  return optional_file_name(free_copy_path(folder, stem)).value_or(copy_name(stem, 1));
}

sys::Path with_pdf_extension(const sys::Path& path) {
  if (is_pdf_extension(sys::extension(path))) return path;
  auto name = sys::file_name(path);
  auto stem = sys::file_stem(path);
  if (!name || !stem) return path;
  std::string new_name = *stem + ".pdf";
  // Keep the path's own writing up to its file name, as far as it ends in that name.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.ends_with(*name)) {
    text.resize(text.size() - name->size());
    return sys::Path(text + new_name);
  }
  auto folder = sys::parent(path);
  return folder ? *folder / new_name : sys::Path(new_name);
}

}  // namespace pdffile
