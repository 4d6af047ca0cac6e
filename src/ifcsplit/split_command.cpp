// The page command: checks, the output folder beside the input, the job, the JSON answer.
#include <string_view>

#include "docfolder/errors.h"
#include "docfolder/files.h"
#include "docfolder/resolve.h"
#include "framework/json.h"
#include "ifcsplit/base/errors.h"
#include "ifcsplit/command.h"
#include "ifcsplit/split_job.h"
#include "sys/ascii.h"

namespace ifcsplit {

namespace {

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

void ordra_ifc_split(const fw::AppRef& app, const std::string& path, fw::ReplyChannel reply) {
  auto fail = [&](const sys::Error& error) { reply.send(fw::CommandReply::error(error)); };
  if (!sys::ends_with_ignore_case(path, ".ifc")) return fail(kNotIfc);

  auto input = docfolder::resolve(app, path, docfolder::Create::No);
  if (!input) return fail(input.error());
  // The handle the split reads: a plain file, not a folder, FIFO or device.
  auto file = docfolder::open_plain_file(input->parent, input->name);
  if (!file || !file->meta.is_file) return fail(docfolder::not_found());

  // The output folder "<name>.floors" beside the input, a real folder of its own: a link
  // there is "bad path", whatever it leads to.
  auto output = docfolder::open_own_folder(input->parent, input->name + ".floors");
  if (!output) return fail(output.error());

  app.run_blocking_then(
      [folder = std::move(*output), in = std::move(file->file)]() mutable {
        return run_split_job(std::move(folder), std::move(in));
      },
      [reply, dir = path + ".floors"](sys::Result<std::vector<SplitPiece>> pieces) {
        if (!pieces) return reply.send(fw::CommandReply::error(pieces.error()));
        reply.send(fw::CommandReply::json(split_result(dir, *pieces)));
      });
}

}  // namespace ifcsplit
