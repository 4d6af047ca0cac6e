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

namespace {

// The checks and the output folder; the job's inputs, or the answer when a check fails.
struct Prepared {
  sys::Path output_folder;
  sys::Path input;
};

sys::Result<Prepared> prepare(const fw::AppRef& app, const std::string& path,
                              const std::string& dir) {
  if (!has_ifc_extension(path)) return sys::fail(kNotIfc);

  auto input = pdffile::resolve_in_document_folder(app, path, false);
  if (!input) return sys::fail(input.error());
  auto meta = sys::metadata(*input);
  if (!meta || !meta->is_file) return sys::fail(kNotFound);

  // The output folder is the page path with ".floors" appended; resolving a stand-in file in
  // it makes the folder with the resolver's own checks.
  auto stand_in = pdffile::resolve_in_document_folder(app, dir + "/x.ifc", true);
  if (!stand_in) return sys::fail(stand_in.error());
  auto output_folder = sys::parent(*stand_in);
  if (!output_folder) return sys::fail(kBadPath);
  return Prepared{std::move(*output_folder), std::move(*input)};
}

}  // namespace

void ordra_ifc_split(const fw::AppRef& app, const std::string& path, fw::ReplyChannel reply) {
  std::string dir = path + ".floors";
  auto prepared = prepare(app, path, dir);
  if (!prepared) {
    reply.send(fw::CommandReply::error(prepared.error()));
    return;
  }
  // The worker is free while the split runs; the answer comes from the continuation.
  app.run_blocking_then(
      [job = std::move(*prepared)]() mutable {
        return run_split_job(std::move(job.output_folder), std::move(job.input));
      },
      [reply = std::move(reply),
       dir = std::move(dir)](sys::Result<std::vector<SplitPiece>> pieces) {
        if (!pieces) {
          reply.send(fw::CommandReply::error(pieces.error()));
        } else {
          reply.send(fw::CommandReply::json(split_result(dir, *pieces)));
        }
      });
}

}  // namespace ifcsplit
