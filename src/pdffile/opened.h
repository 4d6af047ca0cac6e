// The opened-PDF registry, the list of outputs reserved in this run, and small path helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/mutex.h"
#include "sys/path.h"
#include "sys/result.h"

namespace pdffile {

using sys::Path;

// The PDFs the page may read, addressed by index. Entries are only appended. Its lock is
// never held together with the reserved-outputs lock.
class Opened {
 public:
  Opened() = default;
  explicit Opened(std::vector<Path> initial) : paths_(std::move(initial)) {}

  // Adds the paths (an equal entry is reused) and answers one index per given path.
  std::vector<std::uint64_t> add(std::vector<Path> paths) ORDRA_EXCLUDES(mutex_);
  // Entry n (entry 0 when absent), or "no file".
  sys::Result<Path> path(std::optional<std::uint64_t> n) ORDRA_EXCLUDES(mutex_);
  // Appends without looking for an equal entry; answers the new index.
  std::uint64_t append(Path path) ORDRA_EXCLUDES(mutex_);
  std::uint64_t count() ORDRA_EXCLUDES(mutex_);
  // Whether an entry equals the path.
  bool contains(const Path& path) ORDRA_EXCLUDES(mutex_);
  std::vector<Path> all() ORDRA_EXCLUDES(mutex_);

 private:
  sys::Mutex mutex_;
  std::vector<Path> paths_ ORDRA_GUARDED_BY(mutex_);
};

// Extension "pdf" in any ASCII letter case, and an existing non-folder (links followed).
bool is_pdf_file(const Path& path);

bool is_reserved_output(const Path& path);
void append_reserved_output(const Path& path);

// The parent folder, or "no folder".
sys::Result<Path> parent_folder(const Path& path);
// The text of the file name; empty when there is none.
std::string file_name_string(const Path& path);
std::optional<std::string> optional_file_name(std::optional<Path> path);
std::string no_free_name_error();

}  // namespace pdffile
