// The page commands on the document folder: ordra_list, ordra_read, ordra_delete,
// ordra_folder and ordra_show. All run on the event-loop thread.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "docfolder/commands.h"
#include "docfolder/errors.h"
#include "docfolder/files.h"
#include "docfolder/folder.h"
#include "docfolder/resolve.h"
#include "framework/json.h"
#include "sys/dir.h"
#include "sys/error.h"
#include "sys/fs.h"

namespace docfolder {

namespace {

using fw::CommandReply;

// One read answers at most 32 MiB, so a call stays bounded on the event-loop thread.
constexpr std::uint64_t kMaxRead = 33554432;

CommandReply fail(const sys::Error& error) {
  return CommandReply::error(error);
}

bool is_shown_name(std::string_view name) {
  return !name.empty() && name.front() != '.';
}

}  // namespace

CommandReply ordra_list(const fw::AppRef& app, const std::string& dir) {
  sys::Result<sys::Dir> folder = tl::unexpected(std::string());
  if (dir.empty()) {
    auto base = open_document_folder(app);
    if (!base) return fail(base.error());
    folder = std::move(base->dir);
  } else {
    folder = resolve_folder(app, dir);
  }
  if (!folder) {
    // A folder that does not exist (or cannot be followed) has nothing in it.
    if (docfolder::is_not_found(folder.error())) return CommandReply::json_text("[]");
    return fail(folder.error());
  }
  // Names beginning with a dot are skipped before they are examined.
  auto entries = folder->list(is_shown_name);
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
  auto target = resolve(call.app, path, Create::No);
  if (!target) return fail(target.error());
  // A link put in place since the check, a folder, a FIFO or a device: "not found".
  auto file = open_plain_file(target->parent, target->name);
  if (!file) return fail(file.error());
  std::uint64_t size = file->meta.size;
  std::uint64_t n = std::min({len, at < size ? size - at : 0, kMaxRead});
  // Straight into the answer's memory: one read call, no copy.
  fw::Buffer bytes = call.reply.allocate(static_cast<std::size_t>(n));
  if (n > 0) {
    auto got = file->file.read_at(bytes.data(), bytes.size(), at);
    if (!got) return fail(got.error());
    if (*got < n) return fail(sys::kShortRead);  // the file became shorter since it was measured
  }
  bytes.truncate(static_cast<std::size_t>(n));
  return CommandReply::raw_bytes(std::move(bytes));
}

CommandReply ordra_delete(const fw::AppRef& app, const std::string& path) {
  auto target = resolve(app, path, Create::No);
  if (!target) return fail(target.error());
  auto meta = target->parent.entry(target->name);
  if (!meta) return CommandReply::json(nullptr);  // nothing there: nothing to do
  // The resolver refused a link as target, and the removal never follows one: a folder here
  // is a real folder, and only an empty one can be removed.
  auto removed = meta->is_dir ? target->parent.remove_dir(target->name)
                              : target->parent.remove_file(target->name);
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
  if (path.empty()) {
    auto base = document_folder(app);
    if (!base) return fail(base.error());
    auto shown = app.host().open_path(*base);
    if (!shown) return fail(shown.error());
    return CommandReply::json(nullptr);
  }
  auto target = resolve(app, path, Create::No);
  if (!target) return fail(target.error());
  // The opener gets the place the checked handle really has, not the name looked up again.
  auto where = target->real_path();
  if (!where) return fail(not_found());
  auto meta = target->parent.entry(target->name);
  auto shown = meta && meta->is_dir ? app.host().open_path(*where) : app.host().reveal(*where);
  if (!shown) return fail(shown.error());
  return CommandReply::json(nullptr);
}

}  // namespace docfolder
