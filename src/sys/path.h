// Path rules on Linux paths: '/' separates, repeated separators count once, a trailing one not
// at all, "." is skipped except as the first component, ".." is a component of its own.
// Paths are byte strings; equality is by components, byte for byte. No call touches the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

using Path = std::filesystem::path;

// "/" for the root of an absolute path, then the names.
std::vector<std::string_view> path_components(std::string_view path);

bool paths_equal(const Path& a, const Path& b);

// The last component when it is a name (not "/", ".", "..").
std::optional<std::string> file_name(const Path& path);
// Text after the last '.' of the file name; none when there is no '.' or only a leading one.
std::optional<std::string> extension(const Path& path);
// File name without its last '.' and extension; the whole name when there is no extension.
std::optional<std::string> file_stem(const Path& path);
// The path without its last component; none for the root alone or an empty path.
std::optional<Path> parent(const Path& path);

// UTF-8 text of a path, each maximal invalid byte sequence replaced by U+FFFD.
std::string path_text(const Path& path);
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// True when `path` is `base` or lies below it, compared component by component.
bool is_within(const Path& path, const Path& base);

}  // namespace sys
