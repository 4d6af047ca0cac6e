// The page's view of the recent list: ordra_pdf_recent and ordra_pdf_reopen. Neither command
// drops entries whose files are gone; they stay in the file until newer entries push them out.
#include "framework/json.h"
#include "pdffile/commands.h"
#include "pdffile/list_file.h"
#include "pdffile/lists.h"
#include "sys/fs.h"

namespace pdffile {

namespace {

// One answered entry {key, name, size, at}; none for a path that is not an existing PDF file,
// whose metadata cannot be read, or whose last-write time lies before 1970.
std::optional<fw::OrderedJson> recent_entry(const sys::Path& path) {
  if (!is_pdf_file(path)) return std::nullopt;
  auto meta = sys::metadata(path);
  if (!meta || meta->mtime_sec < 0) return std::nullopt;
  auto name = sys::file_name(path);
  if (!name) return std::nullopt;
  fw::OrderedJson entry = fw::OrderedJson::object();
  entry["key"] = path_key(path);
  entry["name"] = sys::lossy_utf8(*name);
  entry["size"] = meta->size;
  entry["at"] = sys::mtime_millis(*meta);
  return entry;
}

}  // namespace

fw::CommandReply ordra_pdf_recent(const fw::AppRef& app) {
  fw::OrderedJson out = fw::OrderedJson::array();
  for (const auto& path : load_recent_list(app)) {
    if (auto entry = recent_entry(path)) out.push_back(std::move(*entry));
  }
  return fw::CommandReply::json(out);
}

fw::CommandReply ordra_pdf_reopen(const fw::AppRef& app, Opened& opened, const std::string& rec) {
  for (const auto& path : load_recent_list(app)) {
    if (path_key(path) != rec || !is_pdf_file(path)) continue;
    std::uint64_t n = opened.add({path}).front();
    add_to_recent_list(app, {path});
    return fw::CommandReply::json(n);
  }
  return fw::CommandReply::json(nullptr);
}

}  // namespace pdffile
