/*
 * Builds KnownFolders from environment variables and the user-dirs.dirs file. HOME is read first,
 * because the data and config defaults and the $HOME expansion rest on it. XDG_DATA_HOME and
 * XDG_CONFIG_HOME count only when absolute; otherwise they fall back to folders under HOME, or
 * stay unset without it. The documents and downloads folders come from user-dirs.dirs, which is
 * read as one string and scanned line by line.
 */
#include "sys/known_folders.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "sys/detached.h"
#include "sys/fs.h"

namespace sys {

namespace {

// An unset variable and an empty one both give nullopt, so callers never see an empty value.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// One value of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<Path> user_dir(const std::string& file, std::string_view key,
                             const std::optional<Path>& home) {
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find('\n', pos);
    if (end == std::string::npos) end = file.size();
    std::string_view line(file.data() + pos, end - pos);
    pos = end + 1;
    // A line matches only when the key is followed directly by '='. For example, with the key
    // XDG_DOCUMENTS_DIR, the line XDG_DOCUMENTS_DIR_OLD=... is skipped.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view v = line.substr(key.size() + 1);
    // The value must be quoted; stripping the quotes turns "$HOME/Documents" into $HOME/Documents.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    std::string value;
    if (v.starts_with("$HOME")) {
      // A $HOME value with no known home ends the search for this key instead of trying later
      // lines.
      if (!home) return std::nullopt;
      // The five characters of $HOME are replaced by the home path; with HOME=/home/u,
      // $HOME/Documents becomes /home/u/Documents.
      value = home->native() + std::string(v.substr(5));
    } else if (v.starts_with("/")) {
      value = std::string(v);
    } else {
      continue;
    }
    // A folder set to the home folder itself means "not set".
    if (home && paths_equal(Path(value), *home)) return std::nullopt;
    return Path(value);
  }
  return std::nullopt;
}

}  // namespace

KnownFolders read_known_folders() {
  KnownFolders k;
  if (auto h = env("HOME")) k.home = Path(*h);
  if (auto d = env("XDG_DATA_HOME"); d && d->starts_with("/")) {
    k.data_home = Path(*d);
  } else if (k.home) {
    k.data_home = *k.home / ".local" / "share";
  }
  std::optional<Path> config;
  if (auto c = env("XDG_CONFIG_HOME"); c && c->starts_with("/")) {
    config = Path(*c);
  } else if (k.home) {
    config = *k.home / ".config";
  }
  std::string dirs;
  if (config) {
    // When read_file answers nothing, dirs stays empty and both lookups below give nullopt.
    if (auto f = read_file(*config / "user-dirs.dirs")) dirs = std::move(*f);
  }
  k.documents = user_dir(dirs, "XDG_DOCUMENTS_DIR", k.home);
  k.downloads = user_dir(dirs, "XDG_DOWNLOAD_DIR", k.home);
  if (auto work = private_work_folder()) k.work = std::move(*work);
  return k;
}

}  // namespace sys
