// The record of the PDF work files in flight ("NAME.pdf.part" beside the user's PDFs), kept in
// the program's data folder, so that the next start removes the ones a killed run left. Each
// entry names the file and its device and inode: a file put at that name since is not ours and
// stays.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "sys/fs.h"
#include "sys/path.h"
#include "sys/result.h"

namespace pdffile {

// Entries beyond the cap drop the oldest: its file is then left where it is.
inline constexpr std::size_t kWorkRecordCap = 256;
// The record is never read past this size.
inline constexpr std::uint64_t kWorkRecordLimit = 4 * 1024 * 1024;

struct WorkEntry {
  sys::Path path;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const WorkEntry&) const = default;
};

// One line per entry: device, inode and the path's bytes in hexadecimal.
std::string encode_work_record(const std::vector<WorkEntry>& entries);
// None for any text that is not such lines.
std::optional<std::vector<WorkEntry>> parse_work_record(std::string_view text);

std::optional<sys::Path> work_record_path(const fw::AppRef& app);

// Adds the open work file at `path` to the record before the transfer writes into it. Without
// a data folder nothing can be recorded and the transfer goes on; a record that cannot be
// written fails the transfer, which then leaves no file behind.
sys::Status note_work_file(const fw::AppRef& app, const sys::Path& path, const sys::File& file);
// Drops the entry once the work file took its target's place. Failures are silent.
void forget_work_file(const fw::AppRef& app, const sys::Path& path);

// Held from start to exit: while one instance holds it, no other start sweeps.
class InstanceMark {
 public:
  InstanceMark() = default;
  explicit InstanceMark(int fd) : fd_(fd) {}
  InstanceMark(InstanceMark&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceMark& operator=(InstanceMark&&) = delete;
  InstanceMark(const InstanceMark&) = delete;
  ~InstanceMark();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// At start-up: removes the list work files and, when no other instance of this edition runs,
// the recorded PDF work files that are still the files the program made; then empties the
// record. Answers the mark to hold until exit.
InstanceMark sweep_leftovers(const fw::AppRef& app);

}  // namespace pdffile
