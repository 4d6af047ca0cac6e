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
#include "sys/fs_env.h"
#include "sys/path.h"

namespace pdffile {

inline constexpr std::string_view kRecentListFile = "recent-pdf.json";
inline constexpr std::string_view kMadeListFile = "made-pdf.json";
inline constexpr std::size_t kRecentListCap = 30;
inline constexpr std::size_t kMadeListCap = 500;
// The record of PDF work files in flight (work_record.h) lives beside the lists, and the
// sweep of the data folder's work files takes its rewrites in too.
inline constexpr std::string_view kWorkRecordFile = "pdf-work-files";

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
std::vector<sys::Path> load_path_list(sys::FsEnv& env, const std::optional<sys::Path>& file);
std::vector<sys::Path> load_recent_list(const fw::AppRef& app);
std::vector<sys::Path> load_made_list(const fw::AppRef& app);

// Makes the folder and replaces the file through a temporary file beside it, so a crash or a
// full disk never leaves a damaged list. Nothing is written when the list cannot be encoded.
// Work files that a killed run left beside the lists go first.
void store_path_list(sys::FsEnv& env, const sys::Path& file, const std::vector<sys::Path>& paths);

// A work file of a whole-file rewrite of a list: the list file's name, a dot and 12 lower-case
// hexadecimal digits. The data name takes the record of copy work files in too.
bool is_list_work_name(std::string_view name);
bool is_data_work_name(std::string_view name);
// Removes the plain files of `folder` whose names `wanted` takes. Each exists only in the
// instant between its naming and its rename, and list writes never overlap, so one found
// while no write runs is a leftover of a killed run.
void sweep_data_work_files(sys::FsEnv& env, const sys::Path& folder,
                           bool (*wanted)(std::string_view name));

// For each of `front`, last to first: removes every equal entry and puts it first; then keeps
// at most `cap` entries.
void put_in_front(std::vector<sys::Path>& list, const std::vector<sys::Path>& front,
                  std::size_t cap);

}  // namespace pdffile
