#include "aiget/unpack.h"

#include <zip.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sys/fs.h"
#include "sys/fs_links.h"
#include "sys/fs_nofollow.h"

namespace aiget {

namespace {

constexpr const char* kNoEngine = "no engine in the pack";
constexpr std::size_t kCopyPiece = 8192;
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr unsigned kDefaultProgramMode = 0755;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "1", "0.0.1": digit groups joined by single dots.
bool is_version(std::string_view v) {
  if (v.empty() || !is_digit(v.front()) || !is_digit(v.back())) return false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '.' && v[i - 1] == '.') return false;
    if (v[i] != '.' && !is_digit(v[i])) return false;
  }
  return true;
}

bool is_library_name(std::string_view name) {
  if (name.size() >= 3 && name.substr(name.size() - 3) == ".so") return true;
  for (std::size_t at = name.find(".so."); at != std::string_view::npos;
       at = name.find(".so.", at + 1)) {
    if (is_version(name.substr(at + 4))) return true;
  }
  return false;
}

std::string_view base_name(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool is_program(std::string_view base) {
  return lower(base) == kServerProgram;
}

struct Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

struct Entry {
  zip_file_t* file = nullptr;
  ~Entry() {
    if (file) zip_fclose(file);
  }
};

std::string zip_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The base name of an entry as text (CP437 names converted), or none for a folder entry.
std::optional<std::string> entry_base(zip_t* zip, zip_uint64_t i) {
  const char* raw = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
  if (!raw || ends_with_separator(raw)) return std::nullopt;
  const char* text = zip_get_name(zip, i, ZIP_FL_ENC_GUESS);
  if (!text) return std::nullopt;
  return std::string(base_name(text));
}

// The Unix mode of an entry, when the archive records one.
std::optional<std::uint32_t> unix_mode(zip_t* zip, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, i, 0, &opsys, &attributes) != 0) return std::nullopt;
  if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
  std::uint32_t mode = attributes >> 16;
  if (mode == 0) return std::nullopt;
  return mode;
}

// Removes a link or file of that name so that a new file never writes through a link.
void clear_name(const sys::Path& path) {
  auto meta = sys::symlink_metadata(path);
  if (meta && meta->is_symlink) (void)sys::remove_file(path);
}

sys::Status copy_entry(zip_file_t* entry, const sys::Path& out, std::optional<unsigned> mode) {
  clear_name(out);
  auto file = sys::create_nofollow(out);
  if (!file) return sys::fail(file.error());
  std::vector<char> buffer(kCopyPiece);
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return sys::fail(zip_file_strerror(entry));
    if (n == 0) break;
    if (auto w = file->write_all(buffer.data(), static_cast<std::size_t>(n)); !w) return w;
  }
  if (mode) {
    if (auto r = sys::set_mode(*file, *mode); !r) return r;
  }
  return file->close();
}

// Reads a link entry's target; none when it is too long to be a name.
sys::Result<std::optional<std::string>> link_target(zip_file_t* entry) {
  std::string target;
  char piece[512];
  for (;;) {
    zip_int64_t n = zip_fread(entry, piece, sizeof piece);
    if (n < 0) return sys::fail(zip_file_strerror(entry));
    if (n == 0) break;
    target.append(piece, static_cast<std::size_t>(n));
    if (target.size() > kMaxLinkTarget) return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(target));
}

}  // namespace

bool is_taken_name(std::string_view base) {
  if (base.empty()) return false;
  for (char c : base) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return is_program(base) || is_library_name(lower(base));
}

sys::Status unpack_engine(const sys::Path& archive, const sys::Path& destination) {
  if (auto r = sys::create_dir_all(destination); !r) return r;
  auto file = sys::File::open_read(archive);
  if (!file) return sys::fail(file.error());
  auto fd = sys::duplicate(*file);
  if (!fd) return sys::fail(fd.error());
  int code = 0;
  Archive a;
  a.zip = zip_fdopen(*fd, 0, &code);
  if (!a.zip) {
    sys::File owned(*fd);  // closes the descriptor zip_fdopen refused
    return sys::fail(zip_text(code));
  }
  const zip_int64_t count = zip_get_num_entries(a.zip, 0);
  if (count <= 0) return sys::fail(kNoEngine);
  const auto entries = static_cast<zip_uint64_t>(count);

  // Names a link may point at: taken base names of this archive.
  std::set<std::string> taken;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    auto base = entry_base(a.zip, i);
    if (base && is_taken_name(*base)) taken.insert(is_program(*base) ? kServerProgram : *base);
  }

  std::uint32_t written = 0;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    Entry entry;
    entry.file = zip_fopen_index(a.zip, i, 0);
    if (!entry.file) return sys::fail(zip_strerror(a.zip));
    auto base = entry_base(a.zip, i);
    if (!base || !is_taken_name(*base)) continue;
    // The program always gets its lower-case name: the engine is looked up by that name on a
    // file system that tells letter case apart.
    const bool program = is_program(*base);
    const sys::Path out = destination / (program ? std::string(kServerProgram) : *base);
    auto mode = unix_mode(a.zip, i);
    if (mode && (*mode & kTypeMask) == kTypeLink) {
      auto target = link_target(entry.file);
      if (!target) return sys::fail(target.error());
      if (!*target || **target == *base || !taken.count(**target)) continue;
      (void)sys::remove_file(out);
      if (auto r = sys::make_symlink(**target, out); !r) return r;
      ++written;
      continue;
    }
    std::optional<unsigned> program_mode;
    if (program) program_mode = mode ? ((*mode & 0777u) | 0500u) : kDefaultProgramMode;
    if (auto r = copy_entry(entry.file, out, program_mode); !r) return r;
    ++written;
  }
  auto meta = sys::metadata(destination / kServerProgram);
  if (written == 0 || !meta || meta->is_dir) return sys::fail(kNoEngine);
  return {};
}

}  // namespace aiget
