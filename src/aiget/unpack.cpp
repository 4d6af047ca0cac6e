#include "aiget/unpack.h"

#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sys/ascii.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/fs_links.h"
#include "sys/fs_nofollow.h"

namespace aiget {

namespace {

constexpr sys::FixedError kNoEngine{sys::ErrorKind::not_found, "no engine in the pack"};
constexpr std::size_t kCopyPiece = 8192;
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
// The most a program may be allowed: never writable by group or others.
constexpr unsigned kMostProgramMode = 0755;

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
  return sys::to_lower(base) == kServerProgram;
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

// libzip's failures all mean an archive that cannot be read as one.
sys::Error zip_failure(std::string text) {
  return {sys::ErrorKind::invalid, std::move(text)};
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

// The unpacking's own record: what it made, so that a refused archive leaves nothing of it.
struct Outputs {
  sys::Path destination;
  sys::FsEnv* env = &sys::FsEnv::real();  // makes the files
  bool made_destination = false;
  std::vector<sys::Path> files;

  // Removes every file and link written so far, and the engine folder when this call made it
  // and nothing else is in it.
  void remove() const {
    for (const sys::Path& f : files) (void)sys::remove_file(f);
    if (made_destination) (void)sys::remove_dir(destination);
  }
};

// Why an unpacking failed; a refused archive's outputs are removed.
struct Failure {
  sys::Error error;
  bool refused = false;
};

sys::Result<sys::File> create_output(const sys::Path& out, std::optional<unsigned> mode,
                                     sys::FsEnv& env) {
  if (!mode) {
    clear_name(out);
    return sys::create_nofollow(out, env);
  }
  // A new file, so the mode (less the umask) is never that of an earlier file of that name.
  auto meta = sys::symlink_metadata(out);
  if (meta && meta->is_dir) return sys::os_error(EISDIR);
  if (meta) {
    if (auto r = sys::remove_file(out); !r) return sys::fail(r.error());
  }
  return sys::create_new_nofollow(out, *mode, env);
}

tl::expected<void, Failure> copy_entry(zip_file_t* entry, std::uint64_t declared,
                                       const sys::Path& out, std::optional<unsigned> mode,
                                       Outputs& outputs) {
  auto file = create_output(out, mode, *outputs.env);
  if (!file) return tl::unexpected(Failure{file.error()});
  outputs.files.push_back(out);
  std::vector<char> buffer(kCopyPiece);
  std::uint64_t copied = 0;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return tl::unexpected(Failure{zip_failure(zip_file_strerror(entry))});
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    // Data past the declared size is refused before any of it is written.
    if (got > declared - copied)
      return tl::unexpected(Failure{zip_failure(zip_text(ZIP_ER_INCONS)), true});
    copied += got;
    if (auto w = file->write_all(buffer.data(), static_cast<std::size_t>(n)); !w) {
      return tl::unexpected(Failure{w.error()});
    }
  }
  if (auto c = file->close(); !c) return tl::unexpected(Failure{c.error()});
  return {};
}

// Reads a link entry's target; none when it is too long to be a name.
sys::Result<std::optional<std::string>> link_target(zip_file_t* entry) {
  std::string target;
  char piece[512];
  for (;;) {
    zip_int64_t n = zip_fread(entry, piece, sizeof piece);
    if (n < 0) return sys::fail(zip_failure(zip_file_strerror(entry)));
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
  return is_program(base) || is_library_name(sys::to_lower(base));
}

std::uint64_t unpack_cap(std::uint64_t archive_size) {
  if (archive_size > kUnpackFloor / kUnpackRatio) {
    if (archive_size > UINT64_MAX / kUnpackRatio) return UINT64_MAX;
    return archive_size * kUnpackRatio;
  }
  return kUnpackFloor;
}

namespace {

// The size an entry declares; none when the reader cannot tell.
std::optional<std::uint64_t> declared_size(zip_t* zip, zip_uint64_t i) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

tl::expected<void, Failure> unpack(zip_t* zip, std::uint64_t archive_size, Outputs& outputs) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count <= 0) return tl::unexpected(Failure{kNoEngine});
  const auto entries = static_cast<zip_uint64_t>(count);

  // Names a link may point at: taken base names of this archive. The sizes the taken entries
  // declare bound what they can write, so an archive that would unpack past the cap is refused
  // before anything is written.
  std::set<std::string> taken;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    auto base = entry_base(zip, i);
    if (!base || !is_taken_name(*base)) continue;
    taken.insert(is_program(*base) ? kServerProgram : *base);
    const std::uint64_t size = declared_size(zip, i).value_or(0);
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  }
  if (total > unpack_cap(archive_size)) return tl::unexpected(Failure{kUnpackTooLarge, true});

  std::uint32_t written = 0;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    Entry entry;
    entry.file = zip_fopen_index(zip, i, 0);
    if (!entry.file) return tl::unexpected(Failure{zip_failure(zip_strerror(zip))});
    auto base = entry_base(zip, i);
    if (!base || !is_taken_name(*base)) continue;
    // The program always gets its lower-case name: the engine is looked up by that name on a
    // file system that tells letter case apart.
    const bool program = is_program(*base);
    const std::string name = program ? std::string(kServerProgram) : *base;
    const sys::Path out = outputs.destination / name;
    auto mode = unix_mode(zip, i);
    if (mode && (*mode & kTypeMask) == kTypeLink) {
      auto target = link_target(entry.file);
      if (!target) return tl::unexpected(Failure{target.error()});
      // Compared with the name written, so no entry becomes a link to itself.
      if (!*target || **target == name || !taken.count(**target)) continue;
      (void)sys::remove_file(out);
      if (auto r = sys::make_symlink(**target, out); !r) return tl::unexpected(Failure{r.error()});
      outputs.files.push_back(out);
      ++written;
      continue;
    }
    // Never writable by group or others, whatever the archive says; the umask applies.
    std::optional<unsigned> program_mode;
    if (program) program_mode = mode ? ((*mode & kMostProgramMode) | 0500u) : kMostProgramMode;
    const std::uint64_t declared = declared_size(zip, i).value_or(0);
    if (auto r = copy_entry(entry.file, declared, out, program_mode, outputs); !r) return r;
    ++written;
  }
  auto meta = sys::metadata(outputs.destination / kServerProgram);
  if (written == 0 || !meta || meta->is_dir) return tl::unexpected(Failure{kNoEngine});
  return {};
}

}  // namespace

sys::Status unpack_engine(const sys::Path& archive, const sys::Path& destination, sys::FsEnv& env) {
  Outputs outputs;
  outputs.destination = destination;
  outputs.env = &env;
  auto made = sys::create_dir_all(destination);
  if (!made) return sys::fail(made.error());
  outputs.made_destination = *made;
  auto file = sys::File::open_read(archive, env);
  if (!file) return sys::fail(file.error());
  auto size = file->size();
  if (!size) return sys::fail(size.error());
  auto fd = sys::duplicate(*file);
  if (!fd) return sys::fail(fd.error());
  int code = 0;
  Archive a;
  a.zip = zip_fdopen(*fd, 0, &code);
  if (!a.zip) {
    sys::File owned(*fd, env);  // closes the descriptor zip_fdopen refused
    return sys::fail(zip_failure(zip_text(code)));
  }
  auto done = unpack(a.zip, *size, outputs);
  if (done) return {};
  if (done.error().refused) outputs.remove();
  return sys::fail(done.error().error);
}

}  // namespace aiget
