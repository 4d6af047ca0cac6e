// The opened-PDF registry, the list of outputs reserved in this run, and small path helpers.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/path.h"
#include "sys/result.h"

namespace pdffile {

using sys::Path;

// The PDFs the page may read, addressed by index. Entries are only appended.
struct Opened {
  Opened() = default;
  explicit Opened(std::vector<Path> initial) : paths(std::move(initial)) {}

  std::mutex mutex;  // guards paths; never held together with the reserved-outputs lock
  std::vector<Path> paths;
};

// Adds the paths (an equal entry is reused) and answers one index per given path.
std::vector<std::uint64_t> register_opened(Opened& registry, std::vector<Path> paths);
// Entry n (entry 0 when absent), or "no file".
sys::Result<Path> opened_path(Opened& registry, std::optional<std::uint64_t> n);
// Appends without looking for an equal entry; answers the new index.
std::uint64_t append_opened(Opened& registry, Path path);
std::uint64_t opened_count(Opened& registry);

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
