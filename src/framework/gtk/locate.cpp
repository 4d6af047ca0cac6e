/*
 * Finds the web-process extension and the icon folder relative to the running program's real path.
 * The build must define ORDRA_EXTENSION_RELATIVE and ORDRA_ICONS_RELATIVE. A folder counts only
 * when a known file is present in it.
 */
#include "framework/gtk/locate.h"

#include "sys/fs.h"

#ifndef ORDRA_EXTENSION_RELATIVE
#error "ORDRA_EXTENSION_RELATIVE: the extension folder relative to the program's folder"
#endif
#ifndef ORDRA_ICONS_RELATIVE
#error "ORDRA_ICONS_RELATIVE: the icon folder relative to the program's folder"
#endif

namespace fw::gtk {

std::optional<std::string> program_folder() {
  // Canonicalising resolves symbolic links, so a program started through a link still finds the
  // files beside its real location.
  auto exe = sys::canonical("/proc/self/exe");
  if (!exe) return std::nullopt;
  auto parent = sys::parent(*exe);
  if (!parent) return std::nullopt;
  return parent->native();
}

std::optional<std::string> first_folder_with(const std::vector<std::string>& folders,
                                             const std::string& file) {
  for (const auto& folder : folders) {
    // Empty entries are skipped rather than read as the current folder.
    if (folder.empty()) continue;
    auto meta = sys::metadata(sys::Path(folder) / file);
    // Only a regular file counts; a missing path or one that cannot be read moves on to the next
    // folder.
    if (meta && meta->is_file) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> extension_folder() {
  auto here = program_folder();
  if (!here) return std::nullopt;
  // The extension has one candidate only, with no fallback to the source tree.
  return first_folder_with({(sys::Path(*here) / ORDRA_EXTENSION_RELATIVE).native()},
                           kExtensionFile);
}

std::optional<std::string> icon_folder() {
  std::vector<std::string> folders;
  if (auto here = program_folder()) {
    folders.push_back((sys::Path(*here) / ORDRA_ICONS_RELATIVE).native());
  }
#ifdef ORDRA_SOURCE_ICONS
  // The source folder comes second, so the installed layout wins when both hold the icon.
  folders.emplace_back(ORDRA_SOURCE_ICONS);
#endif
  return first_folder_with(folders, "32x32.png");
}

}  // namespace fw::gtk
