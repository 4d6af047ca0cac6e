// The page command: checks, the output folder beside the input, the job, the JSON answer.
#include <string_view>

#include "framework/json.h"
#include "ifcsplit/command.h"
#include "ifcsplit/errors.h"
#include "ifcsplit/split_job.h"
#include "pdffile/document_folder.h"
#include "sys/fs.h"

namespace ifcsplit {

namespace {

bool has_ifc_extension(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view tail = path.substr(path.size() - 4);
  std::string lower;
  for (char c : tail) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == ".ifc";
}

fw::OrderedJson split_result(const std::string& dir, const std::vector<SplitPiece>& pieces) {
  fw::OrderedJson list = fw::OrderedJson::array();
  for (const SplitPiece& p : pieces) {
    fw::OrderedJson item = fw::OrderedJson::object();
    item["file"] = p.file;
    item["name"] = p.name;
    item["elements"] = p.elements;
    item["bytes"] = p.bytes;
    list.push_back(std::move(item));
  }
  fw::OrderedJson result = fw::OrderedJson::object();
  result["dir"] = dir;
  result["pieces"] = std::move(list);
  return result;
}

}  // namespace

fw::CommandReply ordra_ifc_split(const fw::AppRef& app, const std::string& path) {
  if (!has_ifc_extension(path)) return fw::CommandReply::error(kNotIfc);

  auto input = pdffile::resolve_in_document_folder(app, path, false);
  if (!input) return fw::CommandReply::error(input.error());
  auto meta = sys::metadata(*input);
  if (!meta || !meta->is_file) return fw::CommandReply::error(kNotFound);

  // The output folder is the page path with ".floors" appended; resolving a stand-in file in
  // it makes the folder with the resolver's own checks.
  const std::string dir = path + ".floors";
  auto stand_in = pdffile::resolve_in_document_folder(app, dir + "/x.ifc", true);
  if (!stand_in) return fw::CommandReply::error(stand_in.error());
  auto output_folder = sys::parent(*stand_in);
  if (!output_folder) return fw::CommandReply::error(kBadPath);

  auto pieces =
      app.run_blocking([folder = std::move(*output_folder), in = std::move(*input)]() mutable {
        return run_split_job(std::move(folder), std::move(in));
      });
  if (!pieces) return fw::CommandReply::error(pieces.error());
  return fw::CommandReply::json(split_result(dir, *pieces));
}

}  // namespace ifcsplit
