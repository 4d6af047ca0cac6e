/*
 * Finds, reads and writes the two list files in the per-user data folder. Loading goes from file
 * to text to parsed list, and a missing folder, an unreadable file or malformed text yields an
 * empty list. Storing first makes the folder and sweeps leftover list work files, then encodes and
 * replaces the file atomically. put_in_front is the edit that callers run between a load and a
 * store.
 */
#include "pdffile/list_file.h"

#include <algorithm>
#include <cstdio>

#include "framework/json.h"
#include "sys/dir.h"
#include "sys/fs.h"

namespace pdffile {

namespace {

// None when the data folder is unknown or the identifier is empty; otherwise data folder,
// identifier, name.
std::optional<sys::Path> list_path(const fw::AppRef& app, std::string_view name) {
  auto data = app.known_folders().data_home;
  if (!data || app.config().identifier.empty()) return std::nullopt;
  return *data / app.config().identifier / std::string(name);
}

}  // namespace

std::optional<sys::Path> recent_list_path(const fw::AppRef& app) {
  return list_path(app, kRecentListFile);
}

std::optional<sys::Path> made_list_path(const fw::AppRef& app) {
  return list_path(app, kMadeListFile);
}

std::optional<std::vector<sys::Path>> parse_path_list(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the list format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // With exceptions off, malformed text gives a value that is not an array, so the check below
  // rejects it.
  fw::Json value = fw::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;
  std::vector<sys::Path> out;
  out.reserve(value.size());
  for (const auto& entry : value) {
    // One non-string element rejects the whole list: ["a",1] gives none, and load_path_list then
    // answers empty.
    if (!entry.is_string()) return std::nullopt;
    out.emplace_back(entry.get_ref<const std::string&>());
  }
  return out;
}

std::optional<std::string> encode_path_list(const std::vector<sys::Path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& text = paths[i].native();
    // One path that is not UTF-8 fails the whole encoding, so store_path_list writes nothing and
    // the old file stays.
    if (!sys::is_valid_utf8(text)) return std::nullopt;
    if (i > 0) out += ',';
    fw::append_json_string(out, text);
  }
  out += ']';
  return out;
}

std::vector<sys::Path> load_path_list(sys::FsEnv& env, const std::optional<sys::Path>& file) {
  if (!file) return {};
  auto text = sys::read_file(*file, env);
  if (!text) return {};
  return parse_path_list(*text).value_or(std::vector<sys::Path>{});
}

std::vector<sys::Path> load_recent_list(const fw::AppRef& app) {
  return load_path_list(app.fs_env(), recent_list_path(app));
}

std::vector<sys::Path> load_made_list(const fw::AppRef& app) {
  return load_path_list(app.fs_env(), made_list_path(app));
}

namespace {

bool is_work_name_of(std::string_view name, std::string_view base) {
  constexpr std::size_t kDigits = 12;
  // A work name of "recent-pdf.json" (15 characters) is exactly 15+1+12 = 28 characters long.
  if (name.size() != base.size() + 1 + kDigits || !name.starts_with(base)) return false;
  if (name[base.size()] != '.') return false;
  // Lower-case digits only; a name with an upper-case digit is left by the sweep.
  return std::ranges::all_of(name.substr(base.size() + 1), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

bool is_list_work_name(std::string_view name) {
  return is_work_name_of(name, kRecentListFile) || is_work_name_of(name, kMadeListFile);
}

bool is_data_work_name(std::string_view name) {
  return is_list_work_name(name) || is_work_name_of(name, kWorkRecordFile);
}

void sweep_data_work_files(sys::FsEnv& env, const sys::Path& folder,
                           bool (*wanted)(std::string_view name)) {
  auto dir = sys::Dir::open(folder, env);
  if (!dir) return;
  auto entries = dir->list(wanted);
  if (!entries) return;
  for (const auto& e : *entries) {
    // Only plain files; the removal never follows a link.
    if (e.meta.is_file && !e.meta.is_symlink) (void)dir->remove_file(e.name);
  }
}

void store_path_list(sys::FsEnv& env, const sys::Path& file, const std::vector<sys::Path>& paths) {
  // Without a parent, folder creation and the sweep are skipped, but the write is still tried.
  if (auto folder = sys::parent(file)) {
    (void)sys::create_dir_all(*folder);
    // Runs before this write makes its own work file, so only leftovers are removed.
    sweep_data_work_files(env, *folder, &is_list_work_name);
  }
  auto text = encode_path_list(paths);
  if (!text) return;
  (void)sys::write_file_atomic(file, *text, env);
}

void put_in_front(std::vector<sys::Path>& list, const std::vector<sys::Path>& front,
                  std::size_t cap) {
  // Walking front backwards keeps its order: front [a,b] on list [b,c] gives [b,c], then [a,b,c].
  for (auto it = front.rbegin(); it != front.rend(); ++it) {
    std::erase_if(list, [&](const sys::Path& p) { return sys::paths_equal(p, *it); });
    list.insert(list.begin(), *it);
  }
  // The cap applies after every insert, so the oldest entries drop from the tail.
  if (list.size() > cap) list.resize(cap);
}

}  // namespace pdffile
