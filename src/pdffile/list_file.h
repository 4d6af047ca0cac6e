// The two list files of PDF paths ("recent-pdf.json" and "made-pdf.json"): where they live,
// their text, and reading and writing them whole. Every failure is silent by design: a list
// that cannot be read is empty, a list that cannot be written stays as it was on disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "sys/path.h"

namespace pdffile {

inline constexpr std::string_view kRecentListFile = "recent-pdf.json";
inline constexpr std::string_view kMadeListFile = "made-pdf.json";
inline constexpr std::size_t kRecentListCap = 30;
inline constexpr std::size_t kMadeListCap = 500;

// The list files in the per-user data folder of this edition ($XDG_DATA_HOME/<identifier>);
// none when that folder is unknown.
std::optional<sys::Path> recent_list_path(const fw::AppRef& app);
std::optional<sys::Path> made_list_path(const fw::AppRef& app);

// A JSON array of strings (white space around it allowed, nothing else); none for any other
// text, including one that begins with a byte-order mark.
std::optional<std::vector<sys::Path>> parse_path_list(std::string_view text);
// The compact JSON array of the paths' texts; none when a path is not valid UTF-8.
std::optional<std::string> encode_path_list(const std::vector<sys::Path>& paths);

// The list in `file`; empty when there is no file or it cannot be read or parsed.
std::vector<sys::Path> load_path_list(const std::optional<sys::Path>& file);
std::vector<sys::Path> load_recent_list(const fw::AppRef& app);
std::vector<sys::Path> load_made_list(const fw::AppRef& app);

// Makes the folder and replaces the file through a temporary file beside it, so a crash or a
// full disk never leaves a damaged list. Nothing is written when the list cannot be encoded.
void store_path_list(const sys::Path& file, const std::vector<sys::Path>& paths);

// For each of `front`, last to first: removes every equal entry and puts it first; then keeps
// at most `cap` entries.
void put_in_front(std::vector<sys::Path>& list, const std::vector<sys::Path>& front,
                  std::size_t cap);

}  // namespace pdffile
