#include "pdffile/save_name.h"

#include <algorithm>
#include <cstdint>

#include <unicode/utf8.h>

#include "pdffile/free_copy_path.h"
#include "pdffile/opened.h"
#include "sys/ascii.h"
#include "sys/white_space.h"

namespace pdffile {

namespace {

bool is_dropped(UChar32 c) {
  static constexpr std::u32string_view kForbidden = U"\\/:*?\"<>|";
  return kForbidden.find(static_cast<char32_t>(c)) != std::u32string_view::npos || c <= 0x1F ||
         (c >= 0x7F && c <= 0x9F);
}

bool is_pdf_extension(const std::optional<std::string>& ext) {
  return ext && sys::equals_ignore_case(*ext, "pdf");
}

}  // namespace

std::string clean_wished_name(std::string_view wish) {
  // Repaired first, so every character decodes.
  std::string text = sys::lossy_utf8(wish);
  std::string kept;
  kept.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    // One character at a time, so that no text is too long for ICU's 32-bit offsets.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
    std::int32_t length = 0;
    UChar32 c;
    U8_NEXT(bytes + at, length, window, c);
    if (!is_dropped(c)) kept.append(text, at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  }
  // Every repetition, but only the exact lower-case ending, and only once between the trims.
  std::string_view name = sys::trim_white_space(kept);
  while (name.ends_with(".pdf")) name.remove_suffix(4);
  return std::string(sys::trim_white_space(name));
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
