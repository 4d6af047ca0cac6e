// Where the program finds the files installed beside it: the web-process extension and the
// window icons. The same relative layout serves an installed program and the build tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fw::gtk {

inline constexpr const char* kExtensionFile = "libordra-web-extension.so";

// The folder of the running program file.
std::optional<std::string> program_folder();

// The first of `folders` that holds `file`.
std::optional<std::string> first_folder_with(const std::vector<std::string>& folders,
                                             const std::string& file);

// The folder of the web-process extension: beside the program by the installed layout.
std::optional<std::string> extension_folder();

// The folder of the window icons: beside the program by the installed layout, else the
// source tree's icons-quarry.
std::optional<std::string> icon_folder();

}  // namespace fw::gtk
