// The page commands on the document folder: ordra_list, ordra_read, ordra_delete,
// ordra_folder and ordra_show. All run on the event-loop thread.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "pdffile/commands.h"
#include "pdffile/document_folder.h"
#include "pdffile/folder_errors.h"
#include "sys/fs.h"
#include "sys/fs_nofollow.h"

namespace pdffile {

namespace {

using fw::CommandReply;

// One read answers at most 32 MiB, so a call stays bounded on the event-loop thread.
constexpr std::uint64_t kMaxRead = 33554432;

CommandReply fail(std::string text) {
  return CommandReply::error(std::move(text));
}

bool is_shown_name(std::string_view name) {
  return !name.empty() && name.front() != '.';
}

}  // namespace

CommandReply ordra_list(const fw::AppRef& app, const std::string& dir) {
  auto base = document_folder(app);
  if (!base) return fail(base.error());
  sys::Path folder = *base;
  if (!dir.empty()) {
    auto rel = check_page_path(dir);
    if (!rel) return fail(rel.error());
    folder /= *rel;
  }
  // A folder that does not exist (or cannot be resolved) has nothing in it.
  auto canon = sys::canonical(folder);
  if (!canon) return CommandReply::json_text("[]");
  if (!sys::is_within(*canon, *base)) return fail(kBadPath);
  // Names beginning with a dot are skipped before they are examined.
  auto entries = sys::read_dir_if(*canon, is_shown_name);
  if (!entries) return fail(entries.error());
  std::string out;
  out.reserve(16 + entries->size() * 64);
  out += '[';
  bool first = true;
  for (const auto& e : *entries) {
    if (e.meta.is_symlink) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    fw::append_json_string(out, sys::lossy_utf8(e.name));
    out += e.meta.is_dir ? ",\"dir\":true,\"size\":" : ",\"dir\":false,\"size\":";
    out += std::to_string(e.meta.size);
    out += ",\"at\":";
    out += std::to_string(sys::mtime_millis(e.meta));
    out += '}';
  }
  out += ']';
  return CommandReply::json_text(std::move(out));
}

CommandReply ordra_read(const fw::CommandCall& call, const std::string& path, std::uint64_t at,
                        std::uint64_t len) {
  auto target = resolve_in_document_folder(call.app, path, false);
  if (!target) return fail(target.error());
  // A link put in place since the check fails here too ("not found").
  auto file = sys::open_read_nofollow(*target);
  if (!file) return fail(kNotFound);
  auto meta = file->stat();
  if (!meta) return fail(meta.error());
  // A folder opens on Linux; it is "not found" as where it cannot be opened.
  if (meta->is_dir) return fail(kNotFound);
  std::uint64_t size = meta->size;
  std::uint64_t n = std::min({len, at < size ? size - at : 0, kMaxRead});
  // Straight into the answer's memory: one read call, no copy.
  fw::Buffer bytes = call.reply.allocate(static_cast<std::size_t>(n));
  if (n > 0) {
    auto got = file->read_at(bytes.data(), bytes.size(), at);
    if (!got) return fail(got.error());
    if (*got < n) return fail(kShortRead);  // the file became shorter since it was measured
  }
  bytes.truncate(static_cast<std::size_t>(n));
  return CommandReply::raw_bytes(std::move(bytes));
}

CommandReply ordra_delete(const fw::AppRef& app, const std::string& path) {
  auto target = resolve_in_document_folder(app, path, false);
  if (!target) return fail(target.error());
  auto meta = sys::metadata(*target);
  if (!meta) return CommandReply::json(nullptr);  // nothing there: nothing to do
  // The resolver refused a link as target, so a folder here is a real folder; only an empty
  // one can be removed.
  auto removed = meta->is_dir ? sys::remove_dir(*target) : sys::remove_file(*target);
  if (!removed) return fail(removed.error());
  return CommandReply::json(nullptr);
}

CommandReply ordra_folder(const fw::AppRef& app) {
  auto base = document_folder(app);
  if (!base) return fail(base.error());
  // A canonical Linux path has no extended-length prefix to strip.
  return CommandReply::json(sys::path_text(*base));
}

CommandReply ordra_show(const fw::AppRef& app, const std::string& path) {
  auto target = path.empty() ? document_folder(app) : resolve_in_document_folder(app, path, false);
  if (!target) return fail(target.error());
  auto meta = sys::metadata(*target);
  auto shown = meta && meta->is_dir ? app.host().open_path(*target) : app.host().reveal(*target);
  if (!shown) return fail(shown.error());
  return CommandReply::json(nullptr);
}

}  // namespace pdffile
