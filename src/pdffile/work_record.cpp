#include "pdffile/work_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include "docfolder/write_protocol.h"
#include "pdffile/list_file.h"
#include "sys/dir.h"
#include "sys/error.h"
#include "sys/mutex.h"

namespace pdffile {

namespace {

// Read, change, write: two changes at once would each write their own record. It guards the
// record file, not members. Never destroyed, as a worker may still write while the program ends.
sys::Mutex& record_lock() {
  static auto* lock = new sys::Mutex;
  return *lock;
}

std::optional<std::uint64_t> read_u64(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<WorkEntry> load_record(sys::FsEnv& env, const sys::Path& file)
    ORDRA_REQUIRES(record_lock()) {
  auto text = sys::read_file(file, env, kWorkRecordLimit);
  if (!text) return {};
  return parse_work_record(*text).value_or(std::vector<WorkEntry>{});
}

// The record without entries is no file at all.
sys::Status store_record(sys::FsEnv& env, const sys::Path& file,
                         const std::vector<WorkEntry>& entries) ORDRA_REQUIRES(record_lock()) {
  if (entries.empty()) {
    auto removed = sys::remove_file(file);
    if (!removed && removed.error().is_os(ENOENT)) return {};
    return removed;
  }
  if (auto folder = sys::parent(file)) (void)sys::create_dir_all(*folder);
  return sys::write_file_atomic(file, encode_work_record(entries), env);
}

// Removes the recorded work file when the entry at its name is still that plain file.
// Answers false when it stays although it is ours.
bool remove_if_ours(sys::FsEnv& env, const WorkEntry& entry) {
  auto name = sys::file_name(entry.path);
  auto folder = sys::parent(entry.path);
  if (!name || !folder || !name->ends_with(docfolder::kWorkFileSuffix)) return true;
  auto dir = sys::Dir::open(*folder, env);
  if (!dir) return true;
  struct stat st;
  if (::fstatat(dir->fd(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != entry.dev ||
      static_cast<std::uint64_t>(st.st_ino) != entry.ino) {
    return true;  // someone else's file now
  }
  auto removed = dir->remove_file(*name);
  return removed || removed.error().is_os(ENOENT);
}

}  // namespace

std::string encode_work_record(const std::vector<WorkEntry>& entries) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto& e : entries) {
    out += std::to_string(e.dev);
    out += ' ';
    out += std::to_string(e.ino);
    out += ' ';
    for (unsigned char b : e.path.native()) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    out += '\n';
  }
  return out;
}

std::optional<std::vector<WorkEntry>> parse_work_record(std::string_view text) {
  std::vector<WorkEntry> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto dev = read_u64(line.substr(0, first));
    auto ino = read_u64(line.substr(first + 1, second - first - 1));
    std::string_view hex = line.substr(second + 1);
    if (!dev || !ino || hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes += static_cast<char>(hi * 16 + lo);
    }
    out.push_back(WorkEntry{sys::Path(std::move(bytes)), *dev, *ino});
  }
  return out;
}

std::optional<sys::Path> work_record_path(const fw::AppRef& app) {
  auto made = made_list_path(app);
  if (!made) return std::nullopt;
  auto folder = sys::parent(*made);
  if (!folder) return std::nullopt;
  return *folder / std::string(kWorkRecordFile);
}

sys::Status note_work_file(const fw::AppRef& app, const sys::Path& path, const sys::File& file) {
  auto record = work_record_path(app);
  if (!record) return {};
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return sys::os_error();
  WorkEntry entry{path, static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino)};
  sys::MutexLock hold(record_lock());
  auto entries = load_record(app.fs_env(), *record);
  if (std::ranges::find(entries, entry) != entries.end()) return {};
  // An older entry of the same name no longer names our file.
  std::erase_if(entries, [&](const WorkEntry& e) { return sys::paths_equal(e.path, path); });
  entries.push_back(std::move(entry));
  if (entries.size() > kWorkRecordCap) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kWorkRecordCap));
  }
  return store_record(app.fs_env(), *record, entries);
}

void forget_work_file(const fw::AppRef& app, const sys::Path& path) {
  auto record = work_record_path(app);
  if (!record) return;
  sys::MutexLock hold(record_lock());
  auto entries = load_record(app.fs_env(), *record);
  auto gone =
      std::erase_if(entries, [&](const WorkEntry& e) { return sys::paths_equal(e.path, path); });
  if (gone > 0) (void)store_record(app.fs_env(), *record, entries);
}

InstanceMark::~InstanceMark() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceMark sweep_leftovers(const fw::AppRef& app) {
  auto record = work_record_path(app);
  if (!record) return {};
  sys::Path folder = *sys::parent(*record);
  (void)sys::create_dir_all(folder);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  InstanceMark mark(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another instance runs (no session bus to hand over to): its work files are in flight.
    // It holds its mark shared only after its own sweep, so this wait is short and bounded.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return mark;
  }
  sys::FsEnv& env = app.fs_env();
  sweep_data_work_files(env, folder, &is_data_work_name);
  {
    sys::MutexLock hold(record_lock());
    std::vector<WorkEntry> kept;
    for (const auto& e : load_record(env, *record)) {
      if (!remove_if_ours(env, e)) kept.push_back(e);
    }
    (void)store_record(env, *record, kept);
  }
  // Shared from now on: a later start sees this instance and leaves its files alone.
  (void)::flock(fd, LOCK_SH);
  return mark;
}

}  // namespace pdffile
