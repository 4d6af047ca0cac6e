// Metadata from a stat record; shared by the file functions of this layer only.
#pragma once

#include <sys/stat.h>

#include "sys/fs.h"

namespace sys {

inline Metadata from_stat(const struct stat& st) {
  Metadata m;
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_file = S_ISREG(st.st_mode);
  m.is_symlink = S_ISLNK(st.st_mode);
  m.links = static_cast<std::uint64_t>(st.st_nlink);
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.mtime_sec = st.st_mtim.tv_sec;
  m.mtime_nsec = st.st_mtim.tv_nsec;
  return m;
}

}  // namespace sys
